// The C interface against the fake platform: each failure's status, handles checked by kind and
// never revived, the arguments it refuses, and the one-call way back after a broken connection.

#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake/BlockingRead.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;

// Runs the C functions on top of a scripted fake platform, where a test decides what opening,
// sending and reading a pipe gives. The fixture resets that shared fake, installs a server that
// answers, and keeps the proxies that its helper makes so that they are destroyed at the end.
// Tests then make a proxy, register it, change the script to provoke a failure, and compare the
// returned status with the text of vela_last_error. That text belongs to the latest call that set
// it, so it has to be read before another call is made.
void* const kHandle = reinterpret_cast<void*>(std::uintptr_t{0x7070});

class CInterfaceTest : public ::testing::Test {
protected:
    // Also called by tests halfway through, to start a new row with a fresh script. It leaves
    // proxies_ alone, so proxies of earlier rows are still destroyed in TearDown.
    void SetUp() override {
        fake_.Reset();
        // A made-up address that the tests do not read through; being non-null is what makes the
        // open count as successful.
        fake_.onOpen = [](const std::string&) { return kHandle; };
        fake_.onRead = [](void*) { return VelaString("{\"client\": 1}"); };
    }
    // Statuses are ignored here. A test that destroys a proxy itself takes it out of proxies_
    // first.
    void TearDown() override {
        for (vela_proxy* proxy : proxies_) {
            vela_proxy_destroy(proxy);
        }
    }

    // The fixture owns the returned handle; callers use it without destroying it.
    vela_proxy* Make(int withEvents = 0, const char* name = "CPipe") {
        vela_proxy* proxy = nullptr;
        EXPECT_EQ(VELA_OK, vela_proxy_create(name, withEvents, &proxy));
        proxies_.push_back(proxy);
        return proxy;
    }
    // Registers `proxy`, releasing the reply.
    vela_status Register(vela_proxy* proxy) {
        // Starts as null so that the free below gets a defined value even when the call fails
        // without writing a reply.
        char* reply = nullptr;
        const vela_status status = vela_proxy_register(proxy, "{}", &reply);
        vela_string_free(reply);
        return status;
    }
    vela_status Execute(vela_proxy* proxy, const char* data = "{}") {
        char* reply = nullptr;
        const vela_status status = vela_proxy_execute(proxy, data, &reply);
        vela_string_free(reply);
        return status;
    }

    fake::Platform& fake_ = fake::Get();
    std::vector<vela_proxy*> proxies_;
};

TEST_F(CInterfaceTest, EachFailureHasItsOwnStatusAndTheClassesText) {
    struct Case {
        const char* name;
        std::function<void()> script;  // Run on a registered proxy before its Execute.
        unsigned timeoutMs;
        vela_status status;
        const char* message;
    } cases[] = {
        {"read fails", [] { fake::Get().onRead = [](void*) -> VelaString { throw 1; }; }, 0,
         VELA_ERROR_COMMUNICATION, "Failed to communicate with the server."},
        {"deadline passes",
         [] {
             fake::Get().onRead = [](void*) -> VelaString { throw std::runtime_error("late"); };
             fake::Get().readFailure = fake::Platform::Outcome::kTimedOut;
         },
         1, VELA_ERROR_TIMEOUT, "Failed to communicate with the server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        vela_proxy* proxy = Make();
        ASSERT_EQ(VELA_OK, Register(proxy));
        EXPECT_EQ(VELA_ERROR_ALREADY_REGISTERED, Register(proxy));
        EXPECT_STREQ("BaseProxy: Pipe is already initialized", vela_last_error());
        ASSERT_EQ(VELA_OK, vela_proxy_set_request_timeout(proxy, c.timeoutMs));
        c.script();
        EXPECT_EQ(c.status, Execute(proxy));
        EXPECT_STREQ(c.message, vela_last_error());
        // The way back is one call: deregistration closes the broken connection without error.
        EXPECT_EQ(VELA_OK, vela_proxy_deregister(proxy, "{}"));
        EXPECT_STREQ("", vela_last_error());
        EXPECT_EQ(VELA_ERROR_NOT_REGISTERED, Execute(proxy));
        fake_.onRead = [](void*) { return VelaString("{\"client\": 2}"); };
        EXPECT_EQ(VELA_OK, Register(proxy));
        EXPECT_EQ(VELA_OK, Execute(proxy));
    }

    SetUp();
    fake_.onOpen = [](const std::string&) -> void* { return nullptr; };
    EXPECT_EQ(VELA_ERROR_SERVER_NOT_FOUND, Register(Make()));
    EXPECT_STREQ("Running instance of the server not found.", vela_last_error());
}

TEST_F(CInterfaceTest, CancelEndsACallOnAnotherThreadAndOtherwiseChangesNothing) {
    // Both kinds of proxy, with and without an event listener, have to behave alike.
    for (int withEvents : {0, 1}) {
        SCOPED_TRACE(withEvents ? "with events" : "without events");
        SetUp();
        vela_proxy* proxy = Make(withEvents);
        EXPECT_EQ(VELA_OK, vela_proxy_cancel(proxy));  // No call in flight.
        ASSERT_EQ(VELA_OK, Register(proxy));
        EXPECT_EQ(VELA_OK, vela_proxy_cancel(proxy));
        // The two cancels before this call are not remembered: a later call runs normally.
        EXPECT_EQ(VELA_OK, Execute(proxy));

        // Takes over the reads only now, since the registration and the first Execute needed an
        // answer.
        fake::BlockingRead server(fake_);
        vela_status status = VELA_OK;
        std::string message;
        std::thread caller([&] {
            status = Execute(proxy);
            // Copied on the calling thread straight after its call, because the main thread makes
            // C calls of its own.
            message = vela_last_error();
        });
        // Waits until Execute is inside its read. A cancel that came earlier would find no call in
        // flight and change nothing, leaving Execute to wait.
        ASSERT_TRUE(server.WaitForReads(1));
        EXPECT_EQ(VELA_OK, vela_proxy_cancel(proxy));
        // After the join, status and message can be read without a race.
        caller.join();
        EXPECT_EQ(VELA_ERROR_CANCELLED, status);
        EXPECT_EQ("The call was cancelled.", message);
        EXPECT_EQ(0, server.Unended());
        // Cancelling ended the call but not the registration, so there is still something to
        // deregister.
        EXPECT_EQ(VELA_OK, vela_proxy_deregister(proxy, "{}"));
    }
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_cancel(nullptr));
}

TEST_F(CInterfaceTest, HandlesAreCheckedByKindAndStayDeadOnceDestroyed) {
    vela_application* application = nullptr;
    ASSERT_EQ(VELA_OK, vela_application_create(VELA_REGISTRY_CURRENT_USER, "Software\\X", "Dir",
                                               "Version", "x.exe", &application));
    vela_proxy* proxy = Make(1);
    vela_handler* handler = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                           proxy, "t", [](void*, const char*, const char*) {}, nullptr, &handler));

    // One kind passed as another.
    auto* applicationAsProxy = reinterpret_cast<vela_proxy*>(application);
    // The casts change the type and nothing else, so the library has to tell the kinds apart at
    // run time.
    auto* proxyAsApplication = reinterpret_cast<vela_application*>(proxy);
    auto* handlerAsProxy = reinterpret_cast<vela_proxy*>(handler);
    int flag = -1;
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, Execute(applicationAsProxy));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, Register(handlerAsProxy));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_destroy(applicationAsProxy));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT,
              vela_application_is_installed(proxyAsApplication, &flag));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT,
              vela_proxy_remove_handler(proxy, reinterpret_cast<vela_handler*>(proxy)));
    // None of the refused calls got as far as looking for a server.
    EXPECT_TRUE(fake_.Calls("OpenPipe").empty());
    // Shows that the refused vela_proxy_destroy above left the application alive.
    EXPECT_EQ(VELA_OK, vela_application_is_installed(application, &flag));

    // A handler of one proxy is not one of another.
    vela_proxy* other = Make(1);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_remove_handler(other, handler));
    // Succeeds because the refused removal through the other proxy left the handler in place.
    EXPECT_EQ(VELA_OK, vela_proxy_remove_handler(proxy, handler));

    // A destroyed handle stays invalid, however many objects are made after it.
    vela_proxy* dead = Make();
    ASSERT_EQ(VELA_OK, vela_proxy_destroy(dead));
    // An allocator likes to hand out a freed address again. If handles were plain object
    // addresses, one of these twenty could equal the dead one and bring it back to life.
    for (int i = 0; i < 20; ++i) {
        vela_proxy* made = Make();
        EXPECT_NE(dead, made);
    }
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, Register(dead));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_destroy(dead));
    // Returns no status, so the refusal in the next call is the evidence that the handle died.
    vela_application_destroy(application);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_application_is_installed(application, &flag));
    // Keeps TearDown from destroying the dead handle once more. The pointer is compared, not
    // followed.
    proxies_.erase(std::remove(proxies_.begin(), proxies_.end(), dead), proxies_.end());
}

TEST_F(CInterfaceTest, RefusedArgumentsSendNothing) {
    vela_proxy* proxy = Make();
    char* reply = nullptr;
    // A null data: nothing is sent, not even the envelope with nothing in it.
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_register(proxy, nullptr, &reply));
    ASSERT_EQ(VELA_OK, Register(proxy));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_execute(proxy, nullptr, &reply));
    // Neither refused call wrote to the output argument.
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_deregister(proxy, nullptr));
    // The one message is that of the successful registration.
    EXPECT_EQ(1u, fake_.sent.size());

    // A name that no pipe can have is refused at once instead of searched for.
    vela_proxy* bad = nullptr;
    for (const char* name : {"capi/x", ""}) {
        for (int withEvents : {0, 1}) {
            EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_create(name, withEvents, &bad));
            // A refused creation gives no handle, so there is nothing to destroy.
            EXPECT_EQ(nullptr, bad);
        }
    }
    // Still the single open of the registration: the bad names were turned down without a search.
    EXPECT_EQ(1u, fake_.Calls("OpenPipe").size());

    // A call without a status leaves the last message as it was.
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_create("capi/x", 0, &bad));
    // Copied into a string, so the comparison at the end does not depend on what later calls do to
    // the library's buffer.
    const std::string message = vela_last_error();
    EXPECT_FALSE(message.empty());
    vela_application_destroy(nullptr);
    // A handle of the wrong kind is ignored here as quietly as null.
    vela_application_destroy(reinterpret_cast<vela_application*>(proxy));
    EXPECT_EQ(message, vela_last_error());
}

// A callback that removes a later handler of the same event: the removed one is released at
// once and not called for the rest of the event (under ASan a call would be a use after free).
TEST_F(CInterfaceTest, AHandlerRemovedByAnotherCallbackIsNeverCalledAgain) {
    // Handed to both callbacks as their user pointer, so it has to outlive the last event
    // delivered.
    struct Shared {
        vela_proxy* proxy = nullptr;
        vela_handler* victim = nullptr;
        std::vector<std::string> calls;
    } shared;
    shared.proxy = Make(1);
    vela_handler* remover = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                           shared.proxy, "t",
                           [](void* user, const char*, const char* data) {
                               auto* state = static_cast<Shared*>(user);
                               state->calls.push_back(std::string("remover ") + data);
                               // Cleared after the removal, so the second event does not remove
                               // the same handler again.
                               if (state->victim != nullptr) {
                                   // Calls back into the library from inside a callback, which
                                   // must neither deadlock nor upset the walk over the handlers.
                                   EXPECT_EQ(VELA_OK, vela_proxy_remove_handler(state->proxy,
                                                                                state->victim));
                                   state->victim = nullptr;
                               }
                           },
                           &shared, &remover));
    // Added second, and so called after the remover; the other way round, "victim 1" would be
    // recorded before the removal.
    ASSERT_EQ(VELA_OK,
              vela_proxy_add_handler(
                  shared.proxy, "t",
                  [](void* user, const char*, const char* data) {
                      static_cast<Shared*>(user)->calls.push_back(std::string("victim ") + data);
                  },
                  &shared, &shared.victim));
    ASSERT_EQ(VELA_OK, Register(shared.proxy));
    ASSERT_EQ(1u, fake_.listeners.size());
    // Delivered directly on the test's thread, so both callbacks are finished when the call
    // returns.
    fake_.listeners[0].client->OnEventReceived("t", "1");
    fake_.listeners[0].client->OnEventReceived("t", "2");
    // Event 1 runs the remover, which takes the victim out before its turn; event 2 finds the
    // remover alone.
    EXPECT_EQ((std::vector<std::string>{"remover 1", "remover 2"}), shared.calls);
}

// A handler's user data is released exactly once, when no call of it is running: removed from
// another thread (at once), from inside its own callback (when the callback returns), at the
// proxy's destroy; and a destroy from the proxy's own callback is refused, releasing nothing.
TEST_F(CInterfaceTest, EachHandlerIsReleasedOnceWhenNoCallOfItRuns) {
    struct Shared {
        vela_proxy* proxy = nullptr;
        std::map<std::string, int> releases;
        std::vector<std::string> order;  // Calls and releases, as they happen.
        vela_handler* self = nullptr;    // The handler that removes itself.
        vela_status destroyFromCallback = VELA_OK;
    } shared;
    struct Data {
        Shared* shared;
        std::string name;
    };
    const auto callback = [](void* user, const char*, const char*) {
        auto* data = static_cast<Data*>(user);
        data->shared->order.push_back("call " + data->name);
        if (data->name == "self") {
            EXPECT_EQ(VELA_OK, vela_proxy_remove_handler(data->shared->proxy, data->shared->self));
            data->shared->order.push_back("removed self");
            data->shared->destroyFromCallback = vela_proxy_destroy(data->shared->proxy);
        }
    };
    const auto release = [](void* user) {
        auto* data = static_cast<Data*>(user);
        ++data->shared->releases[data->name];
        data->shared->order.push_back("release " + data->name);
    };
    shared.proxy = Make(1);
    Data other{&shared, "other"}, self{&shared, "self"}, kept{&shared, "kept"};
    vela_handler* otherHandle = nullptr;
    vela_handler* keptHandle = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_add_handler_ex(shared.proxy, "t", callback, &other, release,
                                                 &otherHandle));
    ASSERT_EQ(VELA_OK,
              vela_proxy_add_handler_ex(shared.proxy, "t", callback, &self, release, &shared.self));
    ASSERT_EQ(VELA_OK,
              vela_proxy_add_handler_ex(shared.proxy, "t", callback, &kept, release, &keptHandle));
    // A failed add releases nothing: the data stays the caller's.
    vela_handler* none = nullptr;
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT,
              vela_proxy_add_handler_ex(shared.proxy, "t", nullptr, &other, release, &none));
    ASSERT_EQ(VELA_OK, Register(shared.proxy));

    // From another thread: released before the removal returns.
    std::thread([&] {
        EXPECT_EQ(VELA_OK, vela_proxy_remove_handler(shared.proxy, otherHandle));
    }).join();
    EXPECT_EQ(1, shared.releases["other"]);

    // From inside its own callback: released once that callback has returned.
    fake_.listeners[0].client->OnEventReceived("t", "1");
    EXPECT_EQ(VELA_ERROR_WRONG_THREAD, shared.destroyFromCallback);
    EXPECT_EQ((std::vector<std::string>{"release other", "call self", "removed self",
                                        "release self", "call kept"}),
              shared.order);

    // At destroy: the rest, once each.
    ASSERT_EQ(VELA_OK, vela_proxy_destroy(shared.proxy));
    proxies_.erase(std::remove(proxies_.begin(), proxies_.end(), shared.proxy), proxies_.end());
    EXPECT_EQ((std::map<std::string, int>{{"kept", 1}, {"other", 1}, {"self", 1}}),
              shared.releases);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_remove_handler(shared.proxy, keptHandle));
}

// The _ex calls read their options by size: an older struct's missing fields keep their
// defaults, a newer one's unknown fields must be zero, and a token must be live.
TEST_F(CInterfaceTest, CallOptionsAreReadByTheirSize) {
    vela_proxy* proxy = Make();
    ASSERT_EQ(VELA_OK, Register(proxy));
    char* reply = nullptr;
    struct Larger {
        vela_call_options known;
        unsigned extra;
    } larger;
    std::memset(&larger, 0, sizeof larger);  // Padding too, as a newer header's user would.
    larger.known = VELA_CALL_OPTIONS_INIT;
    larger.known.size = sizeof larger;
    EXPECT_EQ(VELA_OK, vela_proxy_execute_ex(proxy, "{}", &larger.known, &reply));
    vela_string_free(reply);
    larger.extra = 1;
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT,
              vela_proxy_execute_ex(proxy, "{}", &larger.known, &reply));
    vela_call_options older = VELA_CALL_OPTIONS_INIT;
    older.size = offsetof(vela_call_options, timeout_ms);
    older.timeout_ms = 12345;  // Not read: beyond the struct the caller says it has.
    EXPECT_EQ(VELA_OK, vela_proxy_execute_ex(proxy, "{}", &older, &reply));
    vela_string_free(reply);
    for (const std::string& call : fake_.Calls("SetDeadline")) {
        EXPECT_EQ(std::string::npos, call.find(" 12345")) << call;
    }
    older.size = 1;
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_execute_ex(proxy, "{}", &older, &reply));

    vela_cancel* token = nullptr;
    ASSERT_EQ(VELA_OK, vela_cancel_create(&token));
    vela_call_options options = VELA_CALL_OPTIONS_INIT;
    options.cancel = token;
    EXPECT_EQ(VELA_OK, vela_proxy_execute_ex(proxy, "{}", &options, &reply));
    vela_string_free(reply);
    EXPECT_EQ(VELA_OK, vela_cancel_trigger(token));
    const std::size_t sent = fake_.sent.size();
    EXPECT_EQ(VELA_ERROR_CANCELLED, vela_proxy_execute_ex(proxy, "{}", &options, &reply));
    EXPECT_STREQ("The call was cancelled.", vela_last_error());
    EXPECT_EQ(sent, fake_.sent.size());
    EXPECT_EQ(VELA_OK, vela_cancel_destroy(token));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_proxy_execute_ex(proxy, "{}", &options, &reply));
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, vela_cancel_trigger(token));
    EXPECT_EQ(VELA_OK, vela_cancel_destroy(nullptr));
}

}  // namespace
