// VelaString::TextLength: the bytes before the first NUL, whatever way the string was made, and
// still right after its storage is reused for other text.

#include <gtest/gtest.h>

#include <VelaCore/Core/VelaString.h>

#include <cstring>
#include <string>

namespace {

using Corvane::Wexel::Vela::Core::VelaString;

TEST(VelaString, TextLengthStopsAtTheFirstNulHoweverTheStringWasMade) {
    char* buffer = nullptr;
    VelaString filled = VelaString::WithBuffer(5, buffer);
    std::memcpy(buffer, "ab\0cd", 5);
    const struct Case {
        VelaString text;
        std::size_t length;
        std::size_t textLength;
    } cases[] = {
        {VelaString(), 0, 0},
        {VelaString("plain"), 5, 5},
        {VelaString("cut\0here"), 3, 3},
        {VelaString("abc\0def", 7), 7, 3},
        {VelaString("\0x", 2), 2, 0},
        {VelaString("none", 4), 4, 4},
        {filled, 5, 2},
        {VelaString("ab\0", 3) + "cd", 5, 2},
    };
    for (const Case& c : cases) {
        const std::string shown(c.text.c_str(), c.text.length());
        EXPECT_EQ(c.length, c.text.length()) << shown;
        EXPECT_EQ(c.textLength, c.text.TextLength()) << shown;
        // Asked again, and through a copy that shares the text: the same answer.
        EXPECT_EQ(c.textLength, c.text.TextLength()) << shown;
        const VelaString copy(c.text);
        EXPECT_EQ(c.textLength, copy.TextLength()) << shown;
    }
}

TEST(VelaString, TextLengthFollowsTextAssignedIntoTheSameStorage) {
    VelaString text("abc\0defgh", 9);
    ASSERT_EQ(3u, text.TextLength());
    const char* storage = text.c_str();
    text.Assign("abcdefgh", 8);  // Fits the storage: reused in place.
    ASSERT_EQ(storage, text.c_str());
    EXPECT_EQ(8u, text.TextLength());
    text.Assign("a\0cdefg", 7);
    ASSERT_EQ(storage, text.c_str());
    EXPECT_EQ(1u, text.TextLength());
}

}  // namespace
