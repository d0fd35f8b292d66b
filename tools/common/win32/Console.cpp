#include "Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "Utf16.h"

namespace vela_tools {

void Console::UseBinaryOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    // What the tools print is UTF-8 (names, replies, events): a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> Console::Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(ToUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace vela_tools
