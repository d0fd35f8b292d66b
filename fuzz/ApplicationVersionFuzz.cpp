// ApplicationVersion::Parse against a reading of the same text with the standard line reader
// and std::stoi: the same four numbers, or the same kind of exception with its fixed message.

#include <VelaCoreSDK/ApplicationVersion.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzCheck.h"

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;

namespace {

// The three ways a parse can end; the two failures stay apart so that the kind of exception is
// compared too.
enum class Outcome { kVersion, kInvalid, kRange };

// On a failure `numbers` keeps what was converted before the bad piece, so it is meaningful only
// with kVersion.
Outcome Reference(const std::string& text, int (&numbers)[4]) {
    std::istringstream stream(text);
    std::vector<std::string> pieces;
    // std::getline yields an empty piece between two dots but none after a final one: "1..2" gives
    // "1", "", "2", while "1." gives just "1". Empty text gives no pieces and so counts as a
    // version of four -1s.
    for (std::string piece; std::getline(stream, piece, '.');) {
        pieces.push_back(piece);
    }
    for (int i = 0; i < 4; ++i) {
        numbers[i] = -1;
    }
    try {
        // Pieces convert left to right and the first failure decides the outcome: "x.99999999999"
        // is kInvalid, "99999999999.x" is kRange.
        for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) {
            numbers[i] = std::stoi(pieces[i]);
        }
    } catch (const std::invalid_argument&) {
        return Outcome::kInvalid;
    } catch (const std::out_of_range&) {
        return Outcome::kRange;
    }
    return Outcome::kVersion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const VelaString text(reinterpret_cast<const char*>(data), size);
    int expected[4];
    // Parse reads the text up to its first NUL.
    const Outcome outcome = Reference(std::string(text.c_str()), expected);
    try {
        const ApplicationVersion version = ApplicationVersion::Parse(text);
        // A failed check aborts instead of throwing, so the handlers below cannot swallow it.
        FUZZ_CHECK(outcome == Outcome::kVersion);
        FUZZ_CHECK(version.GetMajorVersion() == expected[0] &&
                   version.GetMinorVersion() == expected[1] && version.GetBuild() == expected[2] &&
                   version.GetRevision() == expected[3]);
    } catch (const std::invalid_argument& error) {
        FUZZ_CHECK(outcome == Outcome::kInvalid);
        // Compared with a literal, because the what() text of std::stoi's own exceptions varies
        // between standard libraries.
        FUZZ_CHECK(std::string(error.what()) == "invalid stoi argument");
    } catch (const std::out_of_range& error) {
        FUZZ_CHECK(outcome == Outcome::kRange);
        FUZZ_CHECK(std::string(error.what()) == "stoi argument out of range");
    }
    return 0;
}
