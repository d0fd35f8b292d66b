#include "Console.h"

namespace vela_tools {

void Console::UseBinaryOutput() {}

}  // namespace vela_tools
