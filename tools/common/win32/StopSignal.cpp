#include "StopSignal.h"

#include <windows.h>

namespace vela_tools {

namespace {

// Runs on a thread that the system creates. Returning TRUE keeps the process alive for the
// orderly stop; for the console closing, Windows ends the process when the handler returns, so
// it waits a moment for main to clean up first.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    StopSignal::Raise();
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        Sleep(2000);
    }
    return TRUE;
}

}  // namespace

void StopSignal::InstallSystemHandler() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace vela_tools
