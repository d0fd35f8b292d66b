#ifndef VELA_TOOLS_CONSOLE_H
#define VELA_TOOLS_CONSOLE_H

#include <string>
#include <vector>

namespace vela_tools {

class Console {
public:
    // Makes standard output carry bytes unchanged: on Windows it would otherwise turn every
    // line feed, those inside a server's reply included, into CR LF. Nothing to do on POSIX.
    static void UseBinaryOutput();

    // The program's arguments as UTF-8, the encoding of every text the libraries take. On
    // Windows they are read from the wide command line: argv holds them in the ANSI code page,
    // which loses every character outside it. Elsewhere argv as it is.
    static std::vector<std::string> Arguments(int argc, char** argv);
};

// argv-style pointers into `arguments`, which must outlive them.
inline std::vector<char*> ArgumentPointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace vela_tools

#endif
