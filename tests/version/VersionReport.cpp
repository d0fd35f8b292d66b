// Prints every version that a client can read, one "name value" line each: the headers' macros
// and the library's answers through the C and the C++ interface. Exits 1 when the library's
// answers differ from the headers'; check_versions.sh compares the lines with the sources and
// the packages.
#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/Version.h>
#include <VelaCoreSDK/velacoresdk.h>

#include <cstdio>
#include <cstring>

int main() {
    namespace Sdk = Corvane::Wexel::Vela::SDK::Core;
    const Sdk::ApplicationVersion sdk = Sdk::ApplicationVersion::GetSdkVersion();
    char headerParts[64];
    char cppParts[64];
    std::snprintf(headerParts, sizeof headerParts, "%d.%d.%d.%d", VELACORESDK_VERSION_MAJOR,
                  VELACORESDK_VERSION_MINOR, VELACORESDK_VERSION_PATCH, VELACORESDK_VERSION_TWEAK);
    std::snprintf(cppParts, sizeof cppParts, "%d.%d.%d.%d", sdk.GetMajorVersion(),
                  sdk.GetMinorVersion(), sdk.GetBuild(), sdk.GetRevision());
    std::printf("header-string %s\n", VELACORESDK_VERSION_STRING);
    std::printf("header-parts %s\n", headerParts);
    std::printf("header-number %d\n", VELACORESDK_VERSION);
    std::printf("c-string %s\n", vela_library_version());
    std::printf("c-number %d\n", vela_library_version_number());
    std::printf("cpp-parts %s\n", cppParts);
    const bool agree = std::strcmp(headerParts, VELACORESDK_VERSION_STRING) == 0 &&
                       std::strcmp(vela_library_version(), VELACORESDK_VERSION_STRING) == 0 &&
                       std::strcmp(cppParts, VELACORESDK_VERSION_STRING) == 0 &&
                       vela_library_version_number() == VELACORESDK_VERSION;
    if (!agree) {
        std::fprintf(stderr, "the library's version differs from the headers'\n");
    }
    return agree ? 0 : 1;
}
