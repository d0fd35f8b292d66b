#ifndef VELA_TEST_SUPPORT_TEXT_H
#define VELA_TEST_SUPPORT_TEXT_H

#include <VelaCore/Core/VelaString.h>

#include <string>

namespace vela_test {

// A platform string as a std::string, embedded NULs included, for comparisons in tests.
inline std::string Text(const Corvane::Wexel::Vela::Core::VelaString& s) {
    return std::string(s.c_str(), s.length());
}

}  // namespace vela_test

#endif
