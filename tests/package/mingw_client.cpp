// A client built against the unpacked Windows package, the way a user builds one: it parses a
// version through the SDK's DLL and prints it.

#include <VelaCoreSDK/ApplicationVersion.h>

#include <cstdio>

int main() {
    using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;
    const ApplicationVersion version = ApplicationVersion::Parse("3.1.2.0");
    std::printf("client sees %d.%d\n", version.GetMajorVersion(), version.GetMinorVersion());
    return version.GetMajorVersion() == 3 ? 0 : 1;
}
