// vela-cli: register, execute, listen for events and show installed-application facts from a
// shell. Usage in Commands.cpp (--help), details in docs/tools.md, from which the build makes its
// manual page.

#include "Commands.h"
#include "Console.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = vela_tools::Console::Arguments(argc, argv);
    std::vector<char*> utf8 = vela_tools::ArgumentPointers(arguments);
    argc = static_cast<int>(arguments.size());
    argv = utf8.data();
    vela_tools::Console::UseBinaryOutput();
    return vela_cli::Commands::Run(argc, argv);
}
