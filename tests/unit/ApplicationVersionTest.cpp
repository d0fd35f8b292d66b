// Parsing dotted version text, and the version value itself.

#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/Version.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "support/RecordingMemoryManager.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;

// Checks ApplicationVersion from two sides: the reading of dotted text, driven by a table of
// texts, and the four-number value itself. A row pairs a text with one of these outcomes, and the
// table test picks its checks by it: the four getters for a version, the exact exception type and
// message for the two failures. Separate tests then look at what a failed parse does to an
// assignment, where the parser gets its memory, and how default construction, move and the
// library's own version behave.
enum class Outcome { kVersion, kInvalid, kOutOfRange };

// The numbers default to -1, which is also what a component missing from the text reads as. They
// are not looked at in rows whose outcome is a failure.
struct ParseCase {
    std::string text;
    Outcome outcome;
    int major = -1, minor = -1, build = -1, revision = -1;
};

// A piece counts up to its first character that is no part of a decimal number, so "1a.2b" gives 1
// and 2, and "0x10.010" gives 0 and 10. An empty piece is dropped at the end of the text ("1."
// gives 1) but invalid before another dot ("1..2"). Pieces after the fourth are not converted, so
// the x in "1.2.3.4.x" does no harm.
const ParseCase kCases[] = {
    {"", Outcome::kVersion, -1, -1, -1, -1},
    {"7", Outcome::kVersion, 7, -1, -1, -1},
    {"1.", Outcome::kVersion, 1, -1, -1, -1},
    {"1.2.", Outcome::kVersion, 1, 2, -1, -1},
    {"1.2.3.4", Outcome::kVersion, 1, 2, 3, 4},
    {"1.2.3.4.5", Outcome::kVersion, 1, 2, 3, 4},
    {"1.2.3.4.x", Outcome::kVersion, 1, 2, 3, 4},
    {"1.2.3.4.", Outcome::kVersion, 1, 2, 3, 4},
    {"1.2.3.4..", Outcome::kVersion, 1, 2, 3, 4},
    {"1a.2b", Outcome::kVersion, 1, 2, -1, -1},
    {"1. 2", Outcome::kVersion, 1, 2, -1, -1},
    {" \t\n\v\f\r9", Outcome::kVersion, 9, -1, -1, -1},
    {"+3.-4", Outcome::kVersion, 3, -4, -1, -1},
    {"-1.-1.-1.-1", Outcome::kVersion, -1, -1, -1, -1},
    {"0x10.010", Outcome::kVersion, 0, 10, -1, -1},
    {"2147483647", Outcome::kVersion, 2147483647, -1, -1, -1},
    {"-2147483648", Outcome::kVersion, -2147483647 - 1, -1, -1, -1},
    {"3.1.2.0", Outcome::kVersion, 3, 1, 2, 0},
    {std::string("5.6\0.7", 6), Outcome::kVersion, 5, 6, -1, -1},  // Text ends at the NUL.
    {"1..2", Outcome::kInvalid, 0, 0, 0, 0},
    {"x.1", Outcome::kInvalid, 0, 0, 0, 0},
    {".", Outcome::kInvalid, 0, 0, 0, 0},
    {".5", Outcome::kInvalid, 0, 0, 0, 0},
    {"5.x", Outcome::kInvalid, 0, 0, 0, 0},
    {"+", Outcome::kInvalid, 0, 0, 0, 0},
    {"1.-", Outcome::kInvalid, 0, 0, 0, 0},
    {"  ", Outcome::kInvalid, 0, 0, 0, 0},
    {"1.2.3. ", Outcome::kInvalid, 0, 0, 0, 0},
    {"2147483648", Outcome::kOutOfRange, 0, 0, 0, 0},
    {"-2147483649", Outcome::kOutOfRange, 0, 0, 0, 0},
    {"99999999999999999999999", Outcome::kOutOfRange, 0, 0, 0, 0},
    {"1.2147483648", Outcome::kOutOfRange, 0, 0, 0, 0},
    {"1.2.3.99999999999", Outcome::kOutOfRange, 0, 0, 0, 0},
};

TEST(ApplicationVersionParse, FollowsTheConversionTable) {
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        // Passing the size hands over all six characters of the row with a NUL inside; as a C
        // string it would lose its tail before reaching the parser.
        const VelaString text(c.text.data(), c.text.size());
        switch (c.outcome) {
            case Outcome::kVersion: {
                const ApplicationVersion v = ApplicationVersion::Parse(text);
                EXPECT_EQ(c.major, v.GetMajorVersion());
                EXPECT_EQ(c.minor, v.GetMinorVersion());
                EXPECT_EQ(c.build, v.GetBuild());
                EXPECT_EQ(c.revision, v.GetRevision());
                break;
            }
            case Outcome::kInvalid:
                try {
                    ApplicationVersion::Parse(text);
                    // Reached when Parse returns normally. The failure is recorded without leaving
                    // the loop, so the remaining rows still run.
                    ADD_FAILURE() << "no exception";
                } catch (const std::exception& error) {
                    // typeid of a reference to a polymorphic object gives the thrown object's own
                    // type, so a class derived from std::invalid_argument would fail here too.
                    EXPECT_EQ(typeid(std::invalid_argument), typeid(error));
                    // The text of std::stoi's exceptions differs between standard libraries, while
                    // this one is expected on whichever library the test is built with.
                    EXPECT_STREQ("invalid stoi argument", error.what());
                }
                break;
            case Outcome::kOutOfRange:
                try {
                    ApplicationVersion::Parse(text);
                    ADD_FAILURE() << "no exception";
                } catch (const std::exception& error) {
                    // 2147483647 still parses and 2147483648 lands here: the limits are those of a
                    // 32-bit int, for a later piece as well as for the first.
                    EXPECT_EQ(typeid(std::out_of_range), typeid(error));
                    EXPECT_STREQ("stoi argument out of range", error.what());
                }
                break;
        }
    }
}

TEST(ApplicationVersionParse, AThrowInALaterPieceProducesNoVersion) {
    for (const char* text : {"1.x", "1.2.3. ", "4.5.6.x", "1.2.99999999999"}) {
        // Four distinct numbers that none of the texts contains in the same place, so a component
        // overwritten by a partial parse would show.
        ApplicationVersion target(9, 8, 7, 6);
        // Parse throws before the assignment starts. In "1.2.99999999999" the 1 and the 2 are
        // already converted by then, yet neither reaches the target.
        EXPECT_ANY_THROW(target = ApplicationVersion::Parse(text)) << text;
        EXPECT_EQ(9, target.GetMajorVersion()) << text;
        EXPECT_EQ(8, target.GetMinorVersion()) << text;
        EXPECT_EQ(7, target.GetBuild()) << text;
        EXPECT_EQ(6, target.GetRevision()) << text;
    }
}

TEST(ApplicationVersionParse, AllocatesThroughTheMemoryManagerAndReleasesEverything) {
    // Both texts are made before the recorder, which keeps their own memory out of its counts.
    const VelaString good("10.20.30.40.50");
    const VelaString bad("10.20.x");
    vela_test::RecordingMemoryManager manager;
    ApplicationVersion::Parse(good);
    // The third piece throws after two were converted, so this covers the release of memory on the
    // way out by exception.
    EXPECT_ANY_THROW(ApplicationVersion::Parse(bad));
    EXPECT_GT(manager.Allocations(), 0);
    EXPECT_TRUE(manager.Live().empty());
}

TEST(ApplicationVersion, ValueSemantics) {
    const ApplicationVersion byDefault;
    EXPECT_EQ(-1, byDefault.GetMajorVersion());
    EXPECT_EQ(-1, byDefault.GetMinorVersion());
    EXPECT_EQ(-1, byDefault.GetBuild());
    EXPECT_EQ(-1, byDefault.GetRevision());

    // A negative number, zero, the largest int and a small one: the value stores what it is given
    // without a range check, and a swap of two components would show.
    ApplicationVersion source(-5, 0, 2147483647, 3);
    ApplicationVersion target;
    ApplicationVersion& assigned = (target = std::move(source));
    EXPECT_EQ(&target, &assigned);
    for (const ApplicationVersion* v : {&source, &target}) {  // A move leaves the source as it was.
        EXPECT_EQ(-5, v->GetMajorVersion());
        EXPECT_EQ(0, v->GetMinorVersion());
        EXPECT_EQ(2147483647, v->GetBuild());
        EXPECT_EQ(3, v->GetRevision());
    }
}

// The library's own version, the headers' macros and the project's version are one number.
TEST(ApplicationVersion, SdkVersionIsTheHeadersVersion) {
    const ApplicationVersion sdk = ApplicationVersion::GetSdkVersion();
    EXPECT_EQ(VELACORESDK_VERSION_MAJOR, sdk.GetMajorVersion());
    EXPECT_EQ(VELACORESDK_VERSION_MINOR, sdk.GetMinorVersion());
    // The third and fourth components go by different names on the two sides: build is the macros'
    // PATCH, revision their TWEAK.
    EXPECT_EQ(VELACORESDK_VERSION_PATCH, sdk.GetBuild());
    EXPECT_EQ(VELACORESDK_VERSION_TWEAK, sdk.GetRevision());
    EXPECT_EQ(std::to_string(sdk.GetMajorVersion()) + "." + std::to_string(sdk.GetMinorVersion()) +
                  "." + std::to_string(sdk.GetBuild()) + "." + std::to_string(sdk.GetRevision()),
              VELACORESDK_VERSION_STRING);
    EXPECT_EQ(VELACORESDK_VERSION, sdk.GetMajorVersion() * 1000000 + sdk.GetMinorVersion() * 10000 +
                                       sdk.GetBuild() * 100 + sdk.GetRevision());
}

}  // namespace
