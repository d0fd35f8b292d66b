// vela-cli: register, execute, listen for events and show installed-application facts from a
// shell. Usage in Commands::Usage(), details in docs/tools.md.

#include "Commands.h"
#include "Console.h"

int main(int argc, char** argv) {
    vela_tools::Console::UseBinaryOutput();
    return vela_cli::Commands::Run(argc, argv);
}
