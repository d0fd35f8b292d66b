#include "Console.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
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

namespace {

// The same file on a descriptor above the three standard ones: replacing those cannot close it.
int AboveStandard(int descriptor) {
    int low[3];
    int count = 0;
    while (descriptor >= 0 && descriptor <= 2 && count < 3) {
        low[count++] = descriptor;
        descriptor = _dup(descriptor);
    }
    for (int i = 0; i < count; ++i) {
        _close(low[i]);
    }
    return descriptor;
}

}  // namespace

bool Console::Detach(const std::string& log, std::string& error) {
    // Binary, as UseBinaryOutput makes the console's output: replies keep their line ends.
    int output = _wopen(ToUtf16(log).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                        _S_IREAD | _S_IWRITE);
    if (output < 0) {
        error = log + ": cannot write the log";
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // A program started without standard handles may get 0 to 2 for these: moved out of the
    // way first, so that stdin, stdout and stderr end up on 0, 1 and 2 as the streams expect.
    output = AboveStandard(output);
    const int input = AboveStandard(_wopen(L"NUL", _O_RDONLY | _O_BINARY));
    if (input >= 0) {
        _dup2(input, 0);
        _close(input);
    }
    _dup2(output, 1);
    _dup2(output, 2);
    _close(output);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    return true;
}

}  // namespace vela_tools
