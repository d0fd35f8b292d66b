// Pipe names and handles, checked once for every system: a name that one system would take and
// another refuse is refused on both, by the client's open and by the server alike.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/PipeHandle.h"

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
namespace Pipes = Corvane::Wexel::Vela::Pipes;

namespace {

struct NameCase {
    std::string name;
    bool valid;
};

const NameCase kNames[] = {
    {"VelaRequests", true},
    {"with space and-dash_1", true},
    {"caf\xc3\xa9", true},  // UTF-8
    {"..x", true},
    {"", false},
    {".", false},
    {"..", false},
    {"a/b", false},
    {"a\\b", false},  // Windows reads it as a path separator
    {std::string("a\0b", 3), false},
    {"caf\xe9", false},       // Latin-1, not UTF-8
    {"\xc0\xaf", false},      // an overlong '/'
    {"\xed\xa0\x80", false},  // a UTF-16 surrogate
};

}  // namespace

TEST(PipeName, TheSameNamesAreValidOnEverySystem) {
    for (const NameCase& c : kNames) {
        const VelaString name(c.name.data(), c.name.size());
        EXPECT_EQ(c.valid, Pipes::IsValidPipeName(name)) << "name: " << c.name;
        if (!c.valid) {
            // Refused before any search for a server, and by the server before it serves.
            EXPECT_EQ(nullptr, Utils::OpenPipe(name)) << "name: " << c.name;
            try {
                PipeServer server(name);
                ADD_FAILURE() << "served an invalid name: " << c.name;
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(0, std::string(error.what()).rfind("invalid pipe name", 0))
                    << error.what();
            }
        }
    }
}

TEST(PipeName, NoPipeHandlesAreRefusedAlike) {
    for (void* handle : {static_cast<void*>(nullptr), Utils::NoPipe()}) {
        EXPECT_FALSE(Utils::SendMessageW(handle, "x"));
        try {
            Utils::ReadMessage(handle);
            ADD_FAILURE() << "read from no pipe";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("pipe is not open", error.what());
        }
        Utils::ShutdownPipe(handle);
        Utils::ClosePipe(handle);
    }
}
