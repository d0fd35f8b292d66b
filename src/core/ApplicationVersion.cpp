/*
 * Holds a version as four integers, built from given numbers, from constants compiled into the
 * library, or by parsing dotted text. Parsing cuts the text at the dots, converts up to four
 * pieces in order and hands them to the four-number constructor. A component that was not given is
 * -1, which keeps it distinct from an explicit 0. Text that cannot be converted ends in an
 * exception, so no partly parsed version is returned.
 */
#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/Version.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/velastlallocator.h"

namespace Corvane::Wexel::Vela::SDK::Core {

using Vela::Core::VelaString;

namespace {

using Text = std::basic_string<char, std::char_traits<char>, velastlallocator<char>>;
using TextStream = std::basic_istringstream<char, std::char_traits<char>, velastlallocator<char>>;
using Pieces = std::vector<VelaString, velastlallocator<VelaString>>;

// std::stoi in base 10, with the same two messages on every standard library (each one words
// its own, libstdc++ just "stoi").
int ToInt(const VelaString& piece) {
    // std::stoi skips leading white space and stops at the first character that cannot belong to
    // the number, so "3-beta" gives 3. A piece without a number, such as the empty one in "1..2",
    // throws invalid_argument.
    const std::string text(piece.c_str(), piece.length());
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

}  // namespace

ApplicationVersion::ApplicationVersion() noexcept : ApplicationVersion(-1, -1, -1, -1) {}

ApplicationVersion::ApplicationVersion(int major, int minor, int build, int revision) noexcept
    : major_(major), minor_(minor), build_(build), revision_(revision) {}

ApplicationVersion& ApplicationVersion::operator=(const ApplicationVersion& other) noexcept {
    major_ = other.major_;
    minor_ = other.minor_;
    build_ = other.build_;
    revision_ = other.revision_;
    return *this;
}

// Forwards to copy assignment, so the source keeps its numbers.
ApplicationVersion& ApplicationVersion::operator=(ApplicationVersion&& other) noexcept {
    return *this = static_cast<const ApplicationVersion&>(other);
}

int ApplicationVersion::GetMajorVersion() const noexcept {
    return major_;
}
int ApplicationVersion::GetMinorVersion() const noexcept {
    return minor_;
}
int ApplicationVersion::GetBuild() const noexcept {
    return build_;
}
int ApplicationVersion::GetRevision() const noexcept {
    return revision_;
}

ApplicationVersion ApplicationVersion::GetSdkVersion() noexcept {
    // Compiled into the library: the version of the binary, whatever headers the caller used.
    return ApplicationVersion(VELACORESDK_VERSION_MAJOR, VELACORESDK_VERSION_MINOR,
                              VELACORESDK_VERSION_PATCH, VELACORESDK_VERSION_TWEAK);
}

ApplicationVersion ApplicationVersion::Parse(const VelaString& text) {
    TextStream stream{Text(text.c_str())};
    Pieces pieces;
    Text piece;
    // getline gives no piece after a trailing '.', and none at all for empty text.
    while (std::getline(stream, piece, '.')) {
        pieces.emplace_back(piece.c_str());
    }

    int numbers[4] = {-1, -1, -1, -1};
    // Pieces after the fourth are never converted: "1.2.3.4.x" parses without an error, and "1.2"
    // gives 1, 2, -1, -1.
    for (std::size_t i = 0; i < 4 && i < pieces.size(); ++i) {
        numbers[i] = ToInt(pieces[i]);
    }
    return ApplicationVersion(numbers[0], numbers[1], numbers[2], numbers[3]);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core
