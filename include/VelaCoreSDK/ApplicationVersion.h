#ifndef VELACORESDK_APPLICATIONVERSION_H
#define VELACORESDK_APPLICATIONVERSION_H

/// @file
/// ApplicationVersion: the four-part version value and its parser.

#include <VelaCore/MsvcClassGuard.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/Export.h>

namespace Corvane::Wexel::Vela::SDK::Core {

/// A four-part version number: major, minor, build, revision.
///
/// -1 in a field means that the number was not given; the default version is -1 in all four.
/// A plain value: copying and assigning copy the four fields.
class VELACORESDK_API ApplicationVersion {
public:
    /// The default version: -1, -1, -1, -1.
    ApplicationVersion() noexcept;
    /// Stores the four numbers as given, unchecked.
    ApplicationVersion(int major, int minor, int build, int revision) noexcept;
    /// Copies the four fields.
    ApplicationVersion(const ApplicationVersion&) noexcept = default;
    /// Copies the four fields.
    ApplicationVersion& operator=(const ApplicationVersion& other) noexcept;
    /// Copies the four fields; the source keeps its value.
    ApplicationVersion& operator=(ApplicationVersion&& other) noexcept;

    /// The first number, or -1 when it was not given.
    int GetMajorVersion() const noexcept;
    /// The second number, or -1 when it was not given.
    int GetMinorVersion() const noexcept;
    /// The third number, or -1 when it was not given.
    int GetBuild() const noexcept;
    /// The fourth number, or -1 when it was not given.
    int GetRevision() const noexcept;

    /// The version of the libvelacoresdk this program runs with (its major, minor, patch and
    /// tweak numbers). VelaCoreSDK/Version.h gives the version of the headers it was built with.
    static ApplicationVersion GetSdkVersion() noexcept;

    /// Parses dotted text such as "3.1.2.0". The text is split at each '.', and the first four
    /// pieces are converted in order as std::stoi converts them (leading white space, an
    /// optional sign, decimal digits; the rest of a piece is ignored); missing pieces stay -1
    /// and pieces after the fourth are not looked at.
    /// @throws std::invalid_argument ("invalid stoi argument") for a piece with no digits
    /// @throws std::out_of_range ("stoi argument out of range") for a number that does not fit
    ///         32 bits. Either way no version is produced.
    static ApplicationVersion Parse(const Vela::Core::VelaString& text);

private:
    int major_;
    int minor_;
    int build_;
    int revision_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core

#endif
