// Node-API's import definitions name node.exe, but Electron and other hosts export Node-API
// from an executable of another name. The imports are delay-loaded (CMakeLists.txt), and the
// delay-load helper asks this hook before it loads a DLL: for node.exe it gets the process's
// own executable, whatever its name.

#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI LoadHost(unsigned event, PDelayLoadInfo info) {
    if (event == dliNotePreLoadLibrary && lstrcmpiA(info->szDll, "node.exe") == 0) {
        return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
    }
    return nullptr;
}

}  // namespace

extern "C" PfnDliHook __pfnDliNotifyHook2 = LoadHost;
