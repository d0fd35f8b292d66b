// The handler table and the dispatch of an event-listening proxy, driven through the client
// pointer that the proxy hands to its (fake) listener.

#include <VelaCore/Core/MemoryManager.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "support/RecordingMemoryManager.h"
#include "support/Text.h"
#include "support/fake/BlockingRead.h"
#include "support/fake/EventChannelProbe.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::MemoryManager;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListenerImpl;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::EventChannelProbe;

using vela_test::Text;

class Proxy : public BaseApplicationProxyWithEventListener {
public:
    Proxy() : BaseApplicationProxyWithEventListener("P") {}
};

// Writes "<name>:<type>:<data>" to a shared log for every event; `onEvent` runs after that.
class Handler : public IEventHandler {
public:
    Handler(std::vector<std::string>& log, std::string name, std::string type)
        : log_(log), name_(std::move(name)), type_(std::move(type)) {}

    VelaString GetHandledEventType() override {
        if (!answers.empty()) {
            std::string next = answers.front();
            answers.pop_front();
            return VelaString(next.data(), next.size());
        }
        if (throwOnType) {
            throw std::runtime_error("no type");
        }
        return VelaString(type_.data(), type_.size());
    }
    void HandleEvent(const VelaString& type, const VelaString& data) override {
        log_.push_back(name_ + ":" + Text(type) + ":" + Text(data));
        if (onEvent) {
            onEvent(type, data);
        }
    }

    void SetType(std::string type) { type_ = std::move(type); }

    std::function<void(const VelaString&, const VelaString&)> onEvent;
    std::deque<std::string> answers;  // Answers given before falling back to the type.
    bool throwOnType = false;

private:
    std::vector<std::string>& log_;
    std::string name_;
    std::string type_;
};

// Handler lists and dispatch snapshots are allocated with this tag.
bool IsHandlerBlock(const char* typeName) {
    return std::strcmp(typeName, typeid(IEventHandler*).name()) == 0;
}

int HandlerBlocks(vela_test::RecordingMemoryManager& manager) {
    int blocks = 0;
    for (const std::string& name : manager.TypeNames()) {
        blocks += IsHandlerBlock(name.c_str()) ? 1 : 0;
    }
    return blocks;
}

class EventDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Get().Reset();
        fake::Get().onOpen = [](const std::string&) {
            return reinterpret_cast<void*>(std::uintptr_t{0x1234});
        };
        fake::Get().onRead = [](void*) { return VelaString("{\"client\": 1}"); };
        proxy_.RegisterClient("{}");
        ASSERT_EQ(1u, fake::Get().listeners.size());
        client_ = static_cast<BaseApplicationProxyWithEventListenerImpl*>(
            fake::Get().listeners[0].client);
    }

    // Delivers one event as the listener would and returns the log lines it produced.
    std::vector<std::string> Deliver(const std::string& type, const std::string& data = "d") {
        log_.clear();
        client_->OnEventReceived(VelaString(type.data(), type.size()),
                                 VelaString(data.data(), data.size()));
        return log_;
    }
    std::size_t Entries() const { return EventChannelProbe::Entries(*client_); }
    // True when another thread can take the handler lock now.
    bool LockIsFree() { return EventChannelProbe::LockIsFree(*client_); }
    Handler Make(const std::string& name, const std::string& type) {
        return Handler(log_, name, type);
    }

    using Lines = std::vector<std::string>;
    std::vector<std::string> log_;
    Proxy proxy_;
    BaseApplicationProxyWithEventListenerImpl* client_ = nullptr;
};

TEST_F(EventDispatchTest, OrderDuplicatesAndOtherTypes) {
    Handler first = Make("first", "A");
    Handler second = Make("second", "A");
    Handler other = Make("other", "B");
    proxy_.RegisterEventHandler(&first);
    proxy_.RegisterEventHandler(&second);
    proxy_.RegisterEventHandler(&other);
    proxy_.RegisterEventHandler(&first);

    EXPECT_EQ((Lines{"first:A:d", "second:A:d", "first:A:d"}), Deliver("A"));
    EXPECT_EQ((Lines{"other:B:x"}), Deliver("B", "x"));
    EXPECT_EQ(Lines{}, Deliver("a"));  // Types are compared as they are.

    // One deregistration removes both occurrences; registering again puts it at the end.
    proxy_.DeRegisterEventHandler(&first);
    EXPECT_EQ((Lines{"second:A:d"}), Deliver("A"));
    proxy_.RegisterEventHandler(&first);
    EXPECT_EQ((Lines{"second:A:d", "first:A:d"}), Deliver("A"));

    // An emptied list stays in the table and calls nobody.
    proxy_.DeRegisterEventHandler(&other);
    EXPECT_EQ(Lines{}, Deliver("B"));
    EXPECT_EQ(2u, Entries());
}

TEST_F(EventDispatchTest, NothingCreatesAnEntryButRegistration) {
    Handler never = Make("never", "N");
    EXPECT_EQ(Lines{}, Deliver("unknown"));
    proxy_.DeRegisterEventHandler(&never);
    proxy_.RegisterEventHandler(nullptr);
    proxy_.DeRegisterEventHandler(nullptr);
    EXPECT_EQ(0u, Entries());
}

TEST_F(EventDispatchTest, FailedRegistrationsRegisterNothingAndFreeTheLock) {
    Handler noType = Make("noType", "F");
    noType.throwOnType = true;
    proxy_.RegisterEventHandler(&noType);
    proxy_.DeRegisterEventHandler(&noType);
    EXPECT_EQ(0u, Entries());
    EXPECT_TRUE(LockIsFree());

    // Out of memory for the list: the entry made for the type stays, empty.
    Handler noMemory = Make("noMemory", "G");
    vela_test::RecordingMemoryManager manager;
    manager.FailWhen(
        [](int, std::size_t, const char* typeName) { return IsHandlerBlock(typeName); });
    proxy_.RegisterEventHandler(&noMemory);
    manager.FailWhen(nullptr);
    EXPECT_EQ(1u, Entries());
    EXPECT_EQ(Lines{}, Deliver("G"));
    EXPECT_TRUE(LockIsFree());
}

TEST_F(EventDispatchTest, EmptyTypeIsAnOrdinaryKey) {
    Handler empty = Make("empty", "");
    Handler named = Make("named", "x");
    proxy_.RegisterEventHandler(&empty);
    proxy_.RegisterEventHandler(&named);
    EXPECT_EQ((Lines{"empty::d"}), Deliver(""));
    EXPECT_EQ((Lines{"named:x:d"}), Deliver("x"));
}

TEST_F(EventDispatchTest, ThrowingHandlerEndsOnlyThatEvent) {
    const std::function<void()> throws[] = {
        [] { throw std::runtime_error("standard"); },
        [] { throw 7; },
    };
    for (const auto& raise : throws) {
        Handler first = Make("first", "T");
        Handler second = Make("second", "T");
        bool armed = true;
        first.onEvent = [&](const VelaString&, const VelaString&) {
            if (armed) {
                armed = false;
                raise();
            }
        };
        proxy_.RegisterEventHandler(&first);
        proxy_.RegisterEventHandler(&second);
        EXPECT_EQ((Lines{"first:T:d"}), Deliver("T"));
        EXPECT_EQ((Lines{"first:T:d", "second:T:d"}), Deliver("T"));
        proxy_.DeRegisterEventHandler(&first);
        proxy_.DeRegisterEventHandler(&second);
    }
}

TEST_F(EventDispatchTest, ChangesFromInsideAHandlerApplyFromTheNextEvent) {
    Handler quitter = Make("quitter", "R");
    Handler stays = Make("stays", "R");
    auto* deleted = new Handler(Make("deleted", "R"));
    Handler added = Make("added", "R");
    // Deregistered and deleted during the dispatch, as the client may once deregistration has
    // returned: the rest of the event must not reach it.
    quitter.onEvent = [&](const VelaString&, const VelaString&) {
        proxy_.DeRegisterEventHandler(&quitter);
        proxy_.DeRegisterEventHandler(deleted);
        delete deleted;
        deleted = nullptr;
        proxy_.RegisterEventHandler(&added);
    };
    proxy_.RegisterEventHandler(&quitter);
    proxy_.RegisterEventHandler(&stays);
    proxy_.RegisterEventHandler(deleted);
    // The current event goes over the list as it stood, less what was removed: `added` not yet.
    EXPECT_EQ((Lines{"quitter:R:d", "stays:R:d"}), Deliver("R"));
    EXPECT_EQ((Lines{"stays:R:d", "added:R:d"}), Deliver("R"));
}

TEST_F(EventDispatchTest, HandlerWhoseTypeAnswerChanges) {
    Handler fickle = Make("fickle", "old");
    proxy_.RegisterEventHandler(&fickle);
    fickle.SetType("new");
    proxy_.DeRegisterEventHandler(&fickle);
    EXPECT_EQ((Lines{"fickle:old:d"}), Deliver("old"));
    EXPECT_EQ(1u, Entries());

    // Asked twice: the entry found by the first answer decides that something is removed, the
    // second answer where; an entry for it is made if needed.
    fickle.answers = {"old", "other"};
    proxy_.DeRegisterEventHandler(&fickle);
    EXPECT_EQ((Lines{"fickle:old:d"}), Deliver("old"));
    EXPECT_EQ(2u, Entries());
    fickle.answers = {"old", "old"};
    proxy_.DeRegisterEventHandler(&fickle);
    EXPECT_EQ(Lines{}, Deliver("old"));
}

TEST_F(EventDispatchTest, HandlersGetTheCallersObjectsWithTheLockHeld) {
    Handler probe = Make("probe", "S");
    const VelaString type("S");
    const VelaString data("payload");
    const VelaString* seenType = nullptr;
    const VelaString* seenData = nullptr;
    bool lockFreeDuringCall = true;
    probe.onEvent = [&](const VelaString& t, const VelaString& d) {
        seenType = &t;
        seenData = &d;
        lockFreeDuringCall = LockIsFree();
    };
    proxy_.RegisterEventHandler(&probe);
    client_->OnEventReceived(type, data);
    EXPECT_EQ(&type, seenType);
    EXPECT_EQ(&data, seenData);
    EXPECT_FALSE(lockFreeDuringCall);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(EventDispatchTest, ASnapshotIsAllocatedOnlyForALongList) {
    Handler first = Make("first", "M");
    Handler second = Make("second", "M");
    std::deque<Handler> many;
    for (int i = 0; i < 17; ++i) {
        many.push_back(Make("many" + std::to_string(i), "L"));
    }
    vela_test::RecordingMemoryManager manager;
    proxy_.RegisterEventHandler(&first);
    proxy_.RegisterEventHandler(&second);
    for (Handler& handler : many) {
        proxy_.RegisterEventHandler(&handler);
    }
    const int afterRegistration = HandlerBlocks(manager);
    EXPECT_GT(afterRegistration, 0);  // The list's storage is tagged.
    EXPECT_EQ((Lines{"first:M:d", "second:M:d"}), Deliver("M"));
    EXPECT_EQ(afterRegistration, HandlerBlocks(manager));
    // Seventeen handlers are more than the dispatch copies onto the stack: one tagged snapshot,
    // and every handler called, in order.
    const Lines calls = Deliver("L");
    ASSERT_EQ(17u, calls.size());
    EXPECT_EQ("many0:L:d", calls.front());
    EXPECT_EQ("many16:L:d", calls.back());
    EXPECT_EQ(afterRegistration + 1, HandlerBlocks(manager));
    Deliver("none");
    EXPECT_EQ(afterRegistration + 1, HandlerBlocks(manager));
}

// Events that follow each other without a gap, each held by a slow handler: a registration or
// deregistration from another thread gets the lock when the dispatch under way ends, before the
// next one, instead of waiting behind an unbounded run of them.
TEST_F(EventDispatchTest, AWaitingChangeGetsTheLockBeforeTheNextDispatch) {
    std::vector<std::string> ignored;
    Handler slow(ignored, "slow", "S");
    std::atomic<int> dispatches{0};
    slow.onEvent = [&](const VelaString&, const VelaString&) {
        ++dispatches;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    proxy_.RegisterEventHandler(&slow);
    std::atomic<bool> stop{false};
    std::thread listener([&] {
        while (!stop) {
            client_->OnEventReceived("S", "d");
        }
    });
    ASSERT_TRUE(fake::Eventually([&] { return dispatches.load() >= 2; }));
    std::vector<int> waited;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> log;
        Handler other(log, "other", "O");
        const int before = dispatches.load();
        proxy_.RegisterEventHandler(&other);
        proxy_.DeRegisterEventHandler(&other);
        waited.push_back(dispatches.load() - before);
    }
    stop = true;
    listener.join();
    // Each change waits for the dispatch under way and at most one that began meanwhile; a
    // thread held up by the scheduler may see one or two more, never a long run.
    for (int count : waited) {
        EXPECT_LE(count, 6);
    }
    EXPECT_FALSE(waited.empty());
}

}  // namespace
