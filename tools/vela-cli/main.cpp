// vela-cli: register, execute, listen for events and show installed-application facts from a
// shell. Usage in Commands::Usage(), details in docs/tools.md.

#include "Commands.h"

int main(int argc, char** argv) {
    return vela_cli::Commands::Run(argc, argv);
}
