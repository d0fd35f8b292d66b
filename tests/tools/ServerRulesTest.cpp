// The pieces of vela-server and vela-cli that decide what a reply is.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "EventScript.h"
#include "Json.h"
#include "RequestEnvelope.h"
#include "RuleSet.h"

// The heap of this test program, counted: what a call keeps at its peak shows whether it builds
// a structure as large as its input. ThreadSanitizer's runtime defines the global operators new
// and delete itself, so under it nothing is counted.
#if defined(__SANITIZE_THREAD__)
#define VELA_TEST_HEAP_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The test for the feature is nested because a compiler without __has_feature cannot parse its use
// in a condition, even behind a defined() in the same line.
#define VELA_TEST_HEAP_UNCOUNTED 1
#endif
#endif

namespace vela_test_heap {

#if defined(VELA_TEST_HEAP_UNCOUNTED)
constexpr bool kCounted = false;
#else
constexpr bool kCounted = true;
#endif

// Bytes asked for by the blocks now in use; the space in front of each block is not included. Both
// counters are atomic because the operators below serve every thread of the program.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

std::size_t Live() {
    return live.load();
}
std::size_t Peak() {
    return peak.load();
}
void ResetPeak() {
    // Lowers the peak to what is in use now, so that Peak() minus an earlier Live() shows only the
    // growth since then. It should be called while no other thread allocates.
    peak.store(live.load());
}

void* Allocate(std::size_t size) {
    // The size is kept in front of the block, so that the release can count it.
    void* block = std::malloc(size + alignof(std::max_align_t));
    // operator new must throw rather than return null. A size of 0 still gives a block of its own,
    // because the space in front is always added.
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the count before the addition, so `size` is added once more to get the
    // total that includes this block.
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t high = peak.load();
    // Raises the peak unless it is already as high. With 120 as the peak and 150 in use it stores
    // 150. When another thread changes the peak first, the failed exchange loads the new value
    // into `high` and the comparison is made again.
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    // The space in front is as wide as the strictest alignment, not just as wide as the size kept
    // there, so the pointer handed out is aligned as malloc's was.
    return static_cast<char*>(block) + alignof(std::max_align_t);
}

void Release(void* pointer) {
    if (pointer != nullptr) {
        // Goes back by the same distance that Allocate went forward; the two must change together.
        // Only pointers that came from Allocate may arrive here, as the size is read from in front
        // of them.
        void* block = static_cast<char*>(pointer) - alignof(std::max_align_t);
        live.fetch_sub(*static_cast<std::size_t*>(block));
        std::free(block);
    }
}

}  // namespace vela_test_heap

#if !defined(VELA_TEST_HEAP_UNCOUNTED)
// Replacing the global operators counts the allocations made with new inside the code under test
// too, without any change to it. Every form of new and delete has to go through the same pair, or
// a block would be released without its size in front.
void* operator new(std::size_t size) {
    return vela_test_heap::Allocate(size);
}
void* operator new[](std::size_t size) {
    return vela_test_heap::Allocate(size);
}
void operator delete(void* pointer) noexcept {
    vela_test_heap::Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    vela_test_heap::Release(pointer);
}
// The size passed by the compiler is not needed: the one stored with the block is used, so both
// forms of delete subtract the same number.
void operator delete(void* pointer, std::size_t) noexcept {
    vela_test_heap::Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    vela_test_heap::Release(pointer);
}
// The no-throw forms too (std::stable_sort takes its buffer so): a sanitizer replaces every form
// it is not given, and its block would then come back through the counted delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so a bad_alloc that got out would end the program; here it becomes
    // the null that callers of this form test for.
    try {
        return vela_test_heap::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    vela_test_heap::Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    vela_test_heap::Release(pointer);
}
#endif

namespace {

using vela_server::EventScript;
using vela_server::RequestEnvelope;
using vela_server::RuleSet;
using vela_tools::Json;

// Rules are tried from the top, and one without @ is for Execute alone. A leading ~ makes the
// pattern a glob, in which \* is a plain star and ? one character. "~*" takes whatever Execute
// data is left, so the last rule can never answer. In replies $client and $data are filled in, and
// $$ gives a single dollar sign.
const char kRules[] =
    "# replies by rule\n"
    "{\"cmd\":\"ping\"} => {\"ok\": true, \"pong\": $client}\n"
    "~{\"cmd\":\"get\",*} => {\"ok\": true, \"got\": $data, \"cost\": \"$$5\"}\n"
    "~id-??? => three\n"
    "~star\\* => literal star\n"
    "~* => {\"ok\": false, \"error\": \"unknown\"}\n"
    "@RegisterClient ~*\"admin\"* => {\"ok\": false, \"error\": \"no admins\"}\n"
    "\n"
    "   @Execute   never reached   =>   late\n";

TEST(ServerRules, FirstMatchingRuleOfTheMethodAnswers) {
    RuleSet rules;
    std::string error;
    ASSERT_TRUE(rules.Parse(kRules, "rules", error)) << error;
    const struct {
        const char* method;
        const char* data;
        const char* reply;  // null: no rule matches
    } cases[] = {
        {"Execute", "{\"cmd\":\"ping\"}", "{\"ok\": true, \"pong\": 7}"},
        {"Execute", "{\"cmd\":\"get\",\"key\":1}",
         "{\"ok\": true, \"got\": {\"cmd\":\"get\",\"key\":1}, \"cost\": \"$5\"}"},
        {"Execute", "id-123", "three"},
        {"Execute", "starX", "{\"ok\": false, \"error\": \"unknown\"}"},
        {"Execute", "star*", "literal star"},
        {"Execute", "never reached", "{\"ok\": false, \"error\": \"unknown\"}"},
        {"RegisterClient", "{\"user\":\"admin\"}", "{\"ok\": false, \"error\": \"no admins\"}"},
        {"RegisterClient", "{\"cmd\":\"ping\"}", nullptr},
        {"DeRegisterClient", "{}", nullptr},
    };
    for (const auto& c : cases) {
        std::string reply;
        // The client number 7 is what $client turns into in the "ping" reply. When no rule
        // matches, the reply text is not looked at.
        const bool matched = rules.Match(c.method, c.data, 7, reply);
        EXPECT_EQ(matched, c.reply != nullptr) << c.method << " " << c.data;
        if (c.reply) {
            EXPECT_EQ(reply, c.reply) << c.method << " " << c.data;
        }
    }
}

TEST(ServerRules, GlobsBacktrackAndAnchorAtBothEnds) {
    RuleSet rules;
    std::string error;
    ASSERT_TRUE(rules.Parse("~a*b*c => yes\n", "rules", error));
    std::string reply;
    EXPECT_TRUE(rules.Match("Execute", "abc", 1, reply));
    EXPECT_TRUE(rules.Match("Execute", "aXbYbZc", 1, reply));
    // Needs backtracking: the first "c" fits the pattern's end but leaves "bc" over, so the second
    // star has to grow to "cb" before the last "c" can match. "abcd" and "xabc" fail because the
    // pattern must cover the whole text.
    EXPECT_TRUE(rules.Match("Execute", "abcbc", 1, reply));
    EXPECT_FALSE(rules.Match("Execute", "abcd", 1, reply));
    EXPECT_FALSE(rules.Match("Execute", "xabc", 1, reply));
    EXPECT_FALSE(rules.Match("Execute", "ab", 1, reply));
}

TEST(ServerRules, BadLinesNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"# fine\n\nno arrow here\n", "f.rules:3: expected 'PATTERN => REPLY'"},
        {"a=>b\n", "f.rules:1: expected"},
        {"@Bogus x => y\n", "f.rules:1: unknown method '@Bogus'"},
        {"@DeRegisterClient x => y\n", "f.rules:1: DeRegisterClient gets no reply"},
        {"ok => fine\n~bad\\ => y\n", "f.rules:2: the pattern ends in a lone '\\'"},
        {" => y\n", "f.rules:1: empty pattern"},
    };
    for (const auto& c : cases) {
        RuleSet rules;
        std::string error;
        EXPECT_FALSE(rules.Parse(c.text, "f.rules", error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
}

TEST(ServerRules, EmptyReplyIsAllowed) {
    RuleSet rules;
    std::string error;
    ASSERT_TRUE(rules.Parse("@RegisterClient ~* =>\n", "rules", error)) << error;
    // The starting value shows that a match writes the empty reply, instead of leaving the string
    // as it was.
    std::string reply = "unset";
    EXPECT_TRUE(rules.Match("RegisterClient", "{}", 1, reply));
    EXPECT_EQ(reply, "");
}

TEST(RequestEnvelope, CarriesTheDecodedMethodAndData) {
    RequestEnvelope request;
    ASSERT_TRUE(RequestEnvelope::Parse(" {\"method\": \"Execute\",\"data\": [1] }", request));
    EXPECT_EQ("Execute", request.method);
    // The data is handed on as its JSON text, without the blank that followed it. An envelope that
    // lacks "data" is refused.
    EXPECT_EQ("[1]", request.data);
    EXPECT_FALSE(RequestEnvelope::Parse("{\"method\": \"Execute\"}", request));
}

TEST(Json, ErrorRepliesAreRecognisedAtTheTopLevelOnly) {
    // A reply is an error when its top level has "ok" with the value false or has the key "error"
    // with any value, even null. Text that is not one complete JSON value is never an error.
    const struct {
        const char* reply;
        bool error;
    } cases[] = {
        {"{\"ok\": false, \"error\": \"x\"}", true},
        {"{\"ok\":false}", true},
        {" { \"status\": 1, \"error\" : null } ", true},
        {"{\"ok\": true, \"echo\": {\"ok\": false, \"error\": 1}}", false},
        {"{\"ok\": true, \"note\": \"\\\"error\\\": 1\"}", false},
        {"{\"ok\": falsehood}", false},
        {"[\"error\"]", false},
        {"", false},
        {"{\"ok\": true", false},
        {"{\"\\u006fk\": false}", true},  // an escaped key is the same key
        {"{\"\\u0065rror\": 1}", true},
        {"{\"ok\": \"false\"}", false},  // a string, not the value false
        {"{\"ok\": [false]}", false},
        {"{\"ok\": false, \"ok\": true}", false},  // the last of duplicate keys counts
        {"{\"ok\": true, \"ok\": false}", true},
        {"{\"ok\": false} {}", false},  // not one JSON text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::IsErrorReply(c.reply), c.error) << c.reply;
    }
}

TEST(Json, AReplyOfAnyDepthIsLookedAtWithoutATreeOfIt) {
    // A million levels: a tree of them would take about a hundred bytes a level; the top level
    // is all that decides, and a bit a level is what reading it may keep.
    const std::size_t depth = 1u << 20;
    const std::string open(depth, '[');
    const std::string close(depth, ']');
    const struct {
        std::string reply;
        bool error;
    } cases[] = {
        {open, false},
        {open + close, false},
        {"{\"error\": " + open + close + "}", true},
        {"{\"data\": " + open + "{\"ok\": false}" + close + "}", false},
    };
    for (const auto& c : cases) {
        // The replies were built before this point, so the difference taken below leaves out their
        // own memory. The peak starts from the live count and can only rise, so the unsigned
        // subtraction does not wrap.
        const std::size_t before = vela_test_heap::Live();
        vela_test_heap::ResetPeak();
        EXPECT_EQ(Json::IsErrorReply(c.reply), c.error) << c.reply.substr(0, 16);
        if (vela_test_heap::kCounted) {
            // For the opened and closed arrays, 2097152 bytes long, half the size is 1048576, one
            // byte a level. A bit a level takes 131072 bytes and fits easily; a tree would go far
            // beyond it.
            EXPECT_LE(vela_test_heap::Peak() - before, c.reply.size() / 2) << c.reply.substr(0, 16);
        }
    }
}

TEST(Json, QuoteEscapesWhatJsonForbids) {
    EXPECT_EQ(Json::Quote(std::string("a\"b\\c\n\t\x01\x7f\xc3\xa9", 11)),
              "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\xc3\xa9\"");
}

TEST(EventScript, ReadsDelaysTypesAndRawData) {
    EventScript script;
    std::string error;
    // The first event's line ends in \r\n and its data must come out without the \r. The data is
    // the rest of the line, taken as it stands, and an event without any gets an empty string.
    ASSERT_TRUE(script.Parse("# comment\n250 status {\"a\": 1}\r\n0 ping\n", "e", error)) << error;
    ASSERT_EQ(script.Events().size(), 2u);
    EXPECT_EQ(script.Events()[0].delayMs, 250);
    EXPECT_EQ(script.Events()[0].type, "status");
    EXPECT_EQ(script.Events()[0].data, "{\"a\": 1}");
    EXPECT_EQ(script.Events()[1].type, "ping");
    EXPECT_EQ(script.Events()[1].data, "");

    for (const char* bad : {"status {}\n", "10\n", "-5 x y\n", "12x y z\n"}) {
        EventScript broken;
        EXPECT_FALSE(broken.Parse(std::string("1 ok\n") + bad, "ev.txt", error)) << bad;
        EXPECT_EQ(error.rfind("ev.txt:2: ", 0), 0u) << error;
    }
}

}  // namespace
