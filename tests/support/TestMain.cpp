// The main of every test program: googletest and googlemock set up from the command line.

#include <gmock/gmock.h>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    // A test that crashes must fail at once, not wait on the system's crash dialog; the child
    // processes the tests start inherit the setting.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
