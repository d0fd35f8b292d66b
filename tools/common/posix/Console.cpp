#include "Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vela_tools {

void Console::UseBinaryOutput() {}

std::vector<std::string> Console::Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool Console::Detach(const std::string& log, std::string& error) {
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    if (output < 0) {
        error = log + ": cannot write the log: " + std::strerror(errno);
        return false;
    }
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::fflush(stdout);
    std::fflush(stderr);
    if (input >= 0) {
        dup2(input, STDIN_FILENO);
        close(input);
    }
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    close(output);
    return true;
}

}  // namespace vela_tools
