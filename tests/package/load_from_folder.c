/* A host that loads the SDK as the .NET and Python bindings do: by the DLL's full path, from a
   folder that is neither the host's own, nor the current one, nor on PATH.

     load_from_folder FULL_PATH_OF_libvelacoresdk.dll

   LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS finds
   libvelacore.dll beside the SDK's DLL; a plain LoadLibraryW would search the host's folders
   only and fail with error 126 (reported, not required). Then a call through the C interface.
   Exits 0 when the flagged load and the call worked. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

typedef const char* (*version_function)(void);

int main(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HMODULE plain;
    HMODULE sdk;
    version_function version;
    if (argv == NULL || argc != 2) {
        printf("usage: load_from_folder FULL_PATH_OF_libvelacoresdk.dll\n");
        return 2;
    }
    plain = LoadLibraryW(argv[1]);
    printf("LoadLibraryW: %s (error %lu)\n", plain != NULL ? "loaded" : "failed",
           plain != NULL ? 0ul : (unsigned long)GetLastError());
    if (plain != NULL) {
        FreeLibrary(plain);
    }
    sdk = LoadLibraryExW(argv[1], NULL,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (sdk == NULL) {
        printf("LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR failed: error %lu\n",
               (unsigned long)GetLastError());
        return 1;
    }
    version = (version_function)(void (*)(void))GetProcAddress(sdk, "vela_library_version");
    if (version == NULL) {
        printf("vela_library_version not found: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    printf("LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR: loaded, version %s\n",
           version());
    FreeLibrary(sdk);
    LocalFree(argv);
    return 0;
}
