/* Forced into every MSVC-mode compile against mingw-w64's headers: _mingw.h defines its import
   mark only when __declspec is a macro, which it is not for clang-cl. */
#define __declspec(x) __declspec(x)
