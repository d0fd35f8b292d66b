#include "Console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace vela_tools {

void Console::UseBinaryOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace vela_tools
