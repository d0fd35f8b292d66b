/*
 * Loads the package's libvelacoresdk.dll as the C# binding does on Windows, from a folder that
 * is neither the program's nor on the search path: LoadLibraryExW with the DLL's own folder and
 * the default folders in the search must find libvelacore.dll beside it, where a plain
 * LoadLibraryW of the same path does not look; then the name alone, as a P/Invoke asks for it,
 * must give the module already loaded.
 *
 *   windows_preload.exe FOLDER
 */
#include <stdio.h>
#include <windows.h>

typedef const char* (*version_function)(void);

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH];
    HMODULE sdk;
    version_function version;
    if (argc != 2) {
        fputs("usage: windows_preload.exe FOLDER\n", stderr);
        return 2;
    }
    swprintf(path, MAX_PATH, L"%ls\\libvelacoresdk.dll", argv[1]);
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (LoadLibraryW(L"libvelacoresdk.dll") != NULL) {
        puts("libvelacoresdk.dll is on the search path: nothing to show");
        return 1;
    }
    if (LoadLibraryW(path) != NULL) {
        puts("a plain LoadLibraryW found libvelacore.dll beside the SDK: nothing to show");
        return 1;
    }
    printf("a plain LoadLibraryW of the path fails (error %lu): libvelacore.dll not found\n",
           GetLastError());
    sdk = LoadLibraryExW(path, NULL,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (sdk == NULL) {
        printf("LoadLibraryExW failed: error %lu\n", GetLastError());
        return 1;
    }
    if (LoadLibraryW(L"libvelacoresdk.dll") != sdk) {
        puts("the name alone does not give the module loaded");
        return 1;
    }
    version = (version_function)(void (*)(void))GetProcAddress(sdk, "vela_library_version");
    if (version == NULL) {
        puts("no vela_library_version");
        return 1;
    }
    printf("loaded libvelacoresdk.dll %s with libvelacore.dll beside it\n", version());
    return 0;
}
