// The few out-of-line parts of the C++ runtime that the MSVC-ABI C++ client needs, for want of
// an MSVC C++ runtime on this machine. The client is compiled against mingw-w64's libstdc++
// headers in MSVC mode with _GLIBCXX_ASSERTIONS, which keeps std::string and the rest inline;
// what is left is defined here over the system's msvcrt.dll, which also brings the MSVC C++
// exception machinery (_CxxThrowException, __CxxFrameHandler3). The errors that libstdc++
// reports through these helpers (a string too long, a bad index) are programming errors: they
// print what failed and end the program with status 3.

#include <cstdarg>
#include <cstddef>
#include <exception>
#include <new>

// From msvcrt.dll, declared here: mingw-w64's <cstdio> and <cstdlib> route to its own runtime.
struct _iobuf;
extern "C" {
_iobuf* __cdecl __iob_func();
int __cdecl vfprintf(_iobuf* file, const char* format, va_list arguments);
int __cdecl printf(const char* format, ...);
void* __cdecl malloc(std::size_t size);
void __cdecl free(void* block);
__declspec(noreturn) void __cdecl exit(int status);
}

namespace {

[[noreturn]] void Fail(const char* what, const char* detail) {
    printf("C++ runtime: %s: %s\n", what, detail != nullptr ? detail : "");
    exit(3);
}

}  // namespace

// mingw-w64's <stdio.h> sends printf to __mingw_vfprintf and names stdout by __acrt_iob_func:
// both forward to msvcrt.dll's own.
extern "C" int __cdecl __mingw_vfprintf(_iobuf* file, const char* format, va_list arguments) {
    return vfprintf(file, format, arguments);
}
extern "C" _iobuf* __cdecl VelaAcrtIobFunc(unsigned index) {
    // msvcrt's FILE is 48 bytes on x64: stdin, stdout, stderr are its first three.
    return reinterpret_cast<_iobuf*>(reinterpret_cast<char*>(__iob_func()) + 48 * index);
}
extern "C" _iobuf*(__cdecl* __imp___acrt_iob_func)(unsigned) = VelaAcrtIobFunc;

void* operator new(std::size_t size) {
    if (void* block = malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    free(block);
}

std::exception::~exception() noexcept {}
const char* std::exception::what() const noexcept {
    return "std::exception";
}
std::bad_alloc::~bad_alloc() noexcept {}
const char* std::bad_alloc::what() const noexcept {
    return "std::bad_alloc";
}

namespace std {
void __throw_length_error(const char* what) {
    Fail("length error", what);
}
void __throw_logic_error(const char* what) {
    Fail("logic error", what);
}
void __throw_out_of_range_fmt(const char* format, ...) {
    Fail("out of range", format);
}
void __glibcxx_assert_fail(const char* file, int line, const char* function,
                           const char* condition) noexcept {
    printf("%s:%d: %s: assertion '%s' failed\n", file, line, function, condition);
    exit(3);
}
}  // namespace std

// Where a noexcept function ends when an exception reaches it.
extern "C" void __std_terminate() {
    Fail("terminate", "an exception left a noexcept function");
}
