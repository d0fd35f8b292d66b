#ifndef VELA_TESTS_PROGRAMWORDS_H
#define VELA_TESTS_PROGRAMWORDS_H

#include <string>
#include <vector>

namespace vela_helper {

// The words this program was started with, its first word included.
inline std::vector<std::string> ProgramWords(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vela_helper

#endif
