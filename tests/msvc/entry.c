/* The entry point of the MSVC-ABI client, in place of the Visual C++ runtime's startup code:
   the client links against msvcrt.dll alone, whose __getmainargs gives the arguments. */
#include <stddef.h>

/* Declared here: mingw-w64's stdlib.h, which stands in for the Windows SDK's, does not parse
   in MSVC mode. */
__declspec(noreturn) void __cdecl exit(int code);
int main(int argc, char** argv);
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, int* startup_info);

void mainCRTStartup(void) {
    int argc = 0;
    char** argv = NULL;
    char** env = NULL;
    int startup_info = 0;
    __getmainargs(&argc, &argv, &env, 0, &startup_info);
    exit(main(argc, argv));
}
