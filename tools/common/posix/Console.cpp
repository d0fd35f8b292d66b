/*
 * Passes output and arguments through as they are, with no conversion.
 */
#include "Console.h"

namespace vela_tools {

void Console::UseBinaryOutput() {}

std::vector<std::string> Console::Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vela_tools
