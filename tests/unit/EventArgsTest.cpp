// The event-arguments value: construction, copies, assignment and moves.

#include <VelaCoreSDK/Events/EventArgs.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::EventArgs;

using vela_test::Text;

TEST(EventArgs, KeepsTypeThenData) {
    const EventArgs args("Status", "{\"busy\": true}");
    EXPECT_EQ("Status", Text(args.GetEventType()));
    EXPECT_EQ("{\"busy\": true}", Text(args.GetEventData()));

    // Two empty strings must come back as empty strings: neither argument is required to hold
    // text.
    const EventArgs empty{VelaString(), VelaString()};
    EXPECT_TRUE(empty.GetEventType().empty());
    EXPECT_TRUE(empty.GetEventData().empty());
}

TEST(EventArgs, CopiesAreIndependentAndAssignmentReplacesBoth) {
    const EventArgs source("type-a", "data-a");
    EventArgs copy(source);
    EXPECT_EQ("type-a", Text(copy.GetEventType()));
    EXPECT_EQ("data-a", Text(copy.GetEventData()));

    // The references show what an assignment puts in.
    const VelaString& type = copy.GetEventType();
    const VelaString& data = copy.GetEventData();
    // The right side is a temporary, so a move assignment can take this call; the named const
    // `other` below can only be copied from, and the test checks that it keeps its text.
    EventArgs& assigned = (copy = EventArgs("type-b", "data-b"));
    EXPECT_EQ(&copy, &assigned);
    EXPECT_EQ("type-b", Text(type));
    EXPECT_EQ("data-b", Text(data));
    EXPECT_EQ("type-a", Text(source.GetEventType()));
    EXPECT_EQ("data-a", Text(source.GetEventData()));

    const EventArgs other("type-c", "data-c");
    EXPECT_EQ(&copy, &(copy = other));
    EXPECT_EQ("type-c", Text(copy.GetEventType()));
    EXPECT_EQ("data-c", Text(copy.GetEventData()));
    EXPECT_EQ("type-c", Text(other.GetEventType()));
    EXPECT_EQ("data-c", Text(other.GetEventData()));
}

TEST(EventArgs, MovesMoveBothStrings) {
    EventArgs source("type", "data");
    // Keeps the addresses of the characters, so the checks below tell a handed-over buffer from an
    // equal copy. This holds even for text of four characters, so a string type that stores short
    // text inside its own object would fail here.
    const char* typeBytes = source.GetEventType().c_str();
    const char* dataBytes = source.GetEventData().c_str();

    EventArgs moved(std::move(source));
    EXPECT_EQ(typeBytes, moved.GetEventType().c_str());
    EXPECT_EQ(dataBytes, moved.GetEventData().c_str());
    // Reading the source after the move is intended: it must be empty, which is more than the
    // "valid but unspecified" state that the standard library promises for its own strings.
    EXPECT_TRUE(source.GetEventType().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.GetEventData().empty());

    EventArgs target("old-type", "old-data");
    // The target already owns two strings. After this second move it must hold the very buffers
    // that `source` began with.
    EXPECT_EQ(&target, &(target = std::move(moved)));
    EXPECT_EQ(typeBytes, target.GetEventType().c_str());
    EXPECT_EQ(dataBytes, target.GetEventData().c_str());
    EXPECT_EQ("type", Text(target.GetEventType()));
    EXPECT_EQ("data", Text(target.GetEventData()));
    EXPECT_TRUE(moved.GetEventType().empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.GetEventData().empty());
}

}  // namespace
