// How a call ends when a cancel, a token or a destroy meets it at any moment, over real pipes
// (meant to run under the sanitizers too): the outcome is decided once, a connection stays
// healthy exactly when its call succeeded, asynchronous calls complete exactly once and in
// order, and nothing races.

#include <VelaCoreSDK/NamedPipes/ProxyError.h>
#include <VelaCoreSDK/velacoresdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::SDK::Core::NamedPipes::ProxyError;
using Reason = ProxyError::Reason;
using Clock = std::chrono::steady_clock;

// The rounds of each sweep: a cancel lands from no time to twice a call's usual length into the
// call, across every phase of the exchange (before the send, while the reply is on its way, as
// its last byte is read), however fast the build and the machine are.
constexpr int kRounds = 1000;

// Twice the median time of `call`, in microseconds (at least 20).
template <class Call>
int SweepSpan(Call&& call) {
    std::vector<long long> times;
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        call();
        times.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return static_cast<int>(std::max<long long>(20, 2 * times[times.size() / 2]));
}

// Runs `call` on this thread while another thread runs `cancel` `delay` after the start.
template <class Call, class Cancel>
void WithCancelAfter(std::chrono::microseconds delay, Call&& call, Cancel&& cancel) {
    std::atomic<bool> go{false};
    std::thread canceller([&] {
        while (!go.load()) {
        }
        const auto at = Clock::now() + delay;
        while (Clock::now() < at) {
        }
        cancel();
    });
    go.store(true);
    call();
    canceller.join();
}

// The outcome of one C++ call: an empty reason for a success.
template <class Call>
bool Succeeds(Call&& call, Reason& reason) {
    try {
        call();
        return true;
    } catch (const ProxyError& error) {
        reason = error.GetReason();
        return false;
    }
}

struct Sweep {
    int succeeded = 0;
    int cancelled = 0;
    int brokenAfterSuccess = 0;  // The fault: a success whose next call failed.
    int otherFailures = 0;
};

TEST(CallOutcome, ACancelSweptAcrossAnExecuteNeverLeavesASuccessOnABrokenConnection) {
    const std::string pipe = vela_test::UniquePipeName("sweep");
    vela_test::TestServer server(pipe);
    vela_test::Proxy proxy(pipe);
    proxy.RegisterClient("{}");
    const int span = SweepSpan([&] { proxy.Execute("{\"n\": 0}"); });
    Sweep sweep;
    for (int round = 0; round < kRounds; ++round) {
        Reason reason = Reason::Communication;
        bool ok = false;
        WithCancelAfter(
            std::chrono::microseconds(round * span / kRounds),
            [&] { ok = Succeeds([&] { proxy.Execute("{\"n\": 1}"); }, reason); },
            [&] { proxy.Cancel(); });
        if (ok) {
            ++sweep.succeeded;
            Reason next = Reason::Communication;
            if (!Succeeds([&] { proxy.Execute("{\"n\": 2}"); }, next)) {
                ++sweep.brokenAfterSuccess;
                proxy.DeRegisterClient("{}");
                proxy.RegisterClient("{}");
            }
            continue;
        }
        (reason == Reason::Cancelled ? sweep.cancelled : sweep.otherFailures)++;
        proxy.DeRegisterClient("{}");
        proxy.RegisterClient("{}");
    }
    std::printf("execute: %d succeeded, %d cancelled\n", sweep.succeeded, sweep.cancelled);
    EXPECT_EQ(0, sweep.brokenAfterSuccess);
    EXPECT_EQ(0, sweep.otherFailures);
}

// The same through the C interface, and for the registration of an event proxy, whose success
// also starts its listener on that connection.
TEST(CallOutcome, ACancelSweptAcrossACRegistrationOrExecuteDecidesOnce) {
    const std::string pipe = vela_test::UniquePipeName("csweep");
    vela_test::TestServer server(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    vela_proxy* proxy = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 1, &proxy));
    const auto call = [&](bool registration) {
        char* reply = nullptr;
        const vela_status status = registration ? vela_proxy_register(proxy, "{}", &reply)
                                                : vela_proxy_execute(proxy, "{}", &reply);
        vela_string_free(reply);
        return status;
    };
    for (bool registration : {true, false}) {
        SCOPED_TRACE(registration ? "register" : "execute");
        if (!registration) {
            ASSERT_EQ(VELA_OK, call(true));
        }
        const int span = SweepSpan([&] {
            call(registration);
            if (registration) {
                vela_proxy_deregister(proxy, "{}");
            }
        });
        Sweep sweep;
        for (int round = 0; round < kRounds / 2; ++round) {
            vela_status status = VELA_OK;
            WithCancelAfter(
                std::chrono::microseconds(round * span * 2 / kRounds),
                [&] { status = call(registration); }, [&] { vela_proxy_cancel(proxy); });
            if (status == VELA_OK) {
                ++sweep.succeeded;
                if (call(false) != VELA_OK) {
                    ++sweep.brokenAfterSuccess;
                }
            } else {
                (status == VELA_ERROR_CANCELLED ? sweep.cancelled : sweep.otherFailures)++;
            }
            // A failed registration leaves nothing open; a failed execute a broken connection.
            if (registration || status != VELA_OK) {
                ASSERT_EQ(VELA_OK, vela_proxy_deregister(proxy, "{}"));
                if (!registration) {
                    ASSERT_EQ(VELA_OK, call(true));
                }
            }
        }
        std::printf("%s: %d succeeded, %d cancelled\n", registration ? "register" : "execute",
                    sweep.succeeded, sweep.cancelled);
        EXPECT_EQ(0, sweep.brokenAfterSuccess);
        EXPECT_EQ(0, sweep.otherFailures);
    }
    EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
}

// A callback makes requests on its own proxy while another thread destroys it: the requests fail
// or succeed, no callback runs once the destroy has returned, and (under ThreadSanitizer) no
// call reaches an object whose destruction has begun.
TEST(CallOutcome, ACallbackInARequestWhileItsProxyIsDestroyedRacesNothing) {
    for (int run = 0; run < 10; ++run) {
        // Servers of its own for each run: a server learns of a listener's end only when it
        // next pushes to it.
        const std::string pipe = vela_test::UniquePipeName("destroyrace");
        vela_test::TestServer server(pipe);
        vela_test::TestEventServer events(pipe + "Event");
        struct Shared {
            vela_proxy* proxy = nullptr;
            std::atomic<int> calls{0};
        } shared;
        ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 1, &shared.proxy));
        vela_handler* handler = nullptr;
        ASSERT_EQ(VELA_OK, vela_proxy_add_handler(
                               shared.proxy, "tick",
                               [](void* user, const char*, const char*) {
                                   auto* state = static_cast<Shared*>(user);
                                   state->calls.fetch_add(1);
                                   char* reply = nullptr;
                                   vela_proxy_execute(state->proxy, "{}", &reply);
                                   vela_string_free(reply);
                               },
                               &shared, &handler));
        char* reply = nullptr;
        ASSERT_EQ(VELA_OK, vela_proxy_register(shared.proxy, "{}", &reply));
        vela_string_free(reply);
        ASSERT_TRUE(events.WaitForListeners(1));
        std::atomic<bool> pushing{true};
        std::thread pusher([&] {
            while (pushing.load()) {
                events.Push("tick", "{}");
            }
        });
        ASSERT_TRUE(vela_test::WaitFor([&] { return shared.calls.load() >= 3; }));
        ASSERT_EQ(VELA_OK, vela_proxy_destroy(shared.proxy));
        const int after = shared.calls.load();
        pushing.store(false);
        pusher.join();
        EXPECT_EQ(after, shared.calls.load());
    }
}

// What the completions of one proxy's asynchronous calls record.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;  // "<tag> <status> <reply>", in order of completion.
    std::vector<std::thread::id> threads;

    struct Call {
        Completions* owner;
        std::string tag;
    };
    static void Done(void* user, vela_status status, const char* reply, size_t length) {
        std::unique_ptr<Call> call(static_cast<Call*>(user));
        Completions& owner = *call->owner;
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.seen.push_back(call->tag + " " + std::to_string(status) + " " +
                             (reply != nullptr ? std::string(reply, length) : "-"));
        owner.threads.push_back(std::this_thread::get_id());
        owner.changed.notify_all();
    }
    vela_status Execute(vela_proxy* proxy, const std::string& tag, const std::string& data,
                        const vela_call_options* options = nullptr) {
        auto* call = new Call{this, tag};
        const vela_status status =
            vela_proxy_execute_async(proxy, data.c_str(), options, &Done, call);
        if (status != VELA_OK) {
            delete call;
        }
        return status;
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, vela_test::Scaled(std::chrono::seconds(10)),
                                [&] { return seen.size() >= count; });
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

// Many queued calls complete once each, in order, on one library thread that is not the
// caller's, and use no more threads than that one.
TEST(CallOutcome, AsyncCallsCompleteOnceInOrderOnOneLibraryThread) {
    const std::string pipe = vela_test::UniquePipeName("async");
    vela_test::TestServer server(pipe);
    vela_proxy* proxy = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 0, &proxy));
    Completions completions;
    auto* registration = new Completions::Call{&completions, "register"};
    ASSERT_EQ(VELA_OK,
              vela_proxy_register_async(proxy, "{}", nullptr, &Completions::Done, registration));
    const int threadsBefore = vela_test::ThreadCount();
    constexpr int kCalls = 1000;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(VELA_OK, completions.Execute(proxy, std::to_string(i), std::to_string(i)));
    }
    EXPECT_LE(vela_test::ThreadCount(), threadsBefore + 1);
    ASSERT_TRUE(completions.WaitFor(kCalls + 1));
    const std::vector<std::string> seen = completions.Seen();
    EXPECT_EQ("register 0 {\"client\": 1}", seen[0]);
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(std::to_string(i) + " 0 " + std::to_string(i), seen[i + 1]);
    }
    for (const std::thread::id& thread : completions.threads) {
        EXPECT_EQ(completions.threads[0], thread);
    }
    EXPECT_NE(std::this_thread::get_id(), completions.threads[0]);
    EXPECT_EQ(VELA_OK, vela_proxy_destroy(proxy));
    EXPECT_EQ(kCalls + 1u, completions.Seen().size());
}

// A token triggered before a queued call's turn fails it at once, sending nothing; destroy with
// calls queued behind one the server never answers completes the one under way and every queued
// one with VELA_ERROR_CANCELLED, in order, before it returns; a completion may destroy its own
// proxy.
TEST(CallOutcome, DestroyCompletesWhatIsQueuedAndACompletionMayDestroyItsProxy) {
    const std::string pipe = vela_test::UniquePipeName("asyncdestroy");
    vela_test::HeldServer server(pipe);
    vela_proxy* proxy = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 0, &proxy));
    char* reply = nullptr;
    ASSERT_EQ(VELA_OK, vela_proxy_register(proxy, "{}", &reply));
    vela_string_free(reply);
    const std::string cancelled = std::to_string(VELA_ERROR_CANCELLED);

    Completions completions;
    vela_cancel* token = nullptr;
    ASSERT_EQ(VELA_OK, vela_cancel_create(&token));
    vela_call_options options = VELA_CALL_OPTIONS_INIT;
    options.cancel = token;
    ASSERT_EQ(VELA_OK, completions.Execute(proxy, "held", "hold"));
    ASSERT_EQ(VELA_OK, completions.Execute(proxy, "token", "\"x\"", &options));
    ASSERT_EQ(VELA_OK, completions.Execute(proxy, "after", "\"y\""));
    ASSERT_TRUE(server.WaitForHeldRequests(1));
    ASSERT_EQ(VELA_OK, vela_cancel_trigger(token));
    ASSERT_EQ(VELA_OK, vela_cancel_destroy(token));  // The queued call keeps what it needs.
    ASSERT_EQ(VELA_OK, vela_proxy_cancel(proxy));    // Ends the held one.
    ASSERT_TRUE(completions.WaitFor(3));
    EXPECT_EQ(
        (std::vector<std::string>{"held " + cancelled + " -", "token " + cancelled + " -",
                                  "after " + std::to_string(VELA_ERROR_COMMUNICATION) + " -"}),
        completions.Seen());
    for (const std::string& request : server.Requests()) {
        EXPECT_EQ(std::string::npos, request.find("\"x\"")) << request;
    }

    ASSERT_EQ(VELA_OK, vela_proxy_deregister(proxy, "{}"));
    ASSERT_EQ(VELA_OK, vela_proxy_register(proxy, "{}", &reply));
    vela_string_free(reply);
    ASSERT_EQ(VELA_OK, completions.Execute(proxy, "held again", "hold"));
    ASSERT_EQ(VELA_OK, completions.Execute(proxy, "queued", "\"z\""));
    ASSERT_TRUE(server.WaitForHeldRequests(2));
    ASSERT_EQ(VELA_OK, vela_proxy_destroy(proxy));
    const std::vector<std::string> seen = completions.Seen();
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ("held again " + cancelled + " -", seen[3]);
    EXPECT_EQ("queued " + cancelled + " -", seen[4]);
    EXPECT_EQ(VELA_ERROR_INVALID_ARGUMENT, completions.Execute(proxy, "late", "z"));

    // A completion that destroys its own proxy: the calls behind it complete, cancelled, before
    // that destroy returns, and nothing runs afterwards.
    struct Owner {
        vela_proxy* proxy = nullptr;
        vela_status destroyed = -1;
        bool queued = false;  // The calls behind the destroyer are all in the queue.
        std::vector<std::string> order;
        std::mutex mutex;
        std::condition_variable done;
    } owner;
    ASSERT_EQ(VELA_OK, vela_proxy_create(pipe.c_str(), 0, &owner.proxy));
    ASSERT_EQ(VELA_OK, vela_proxy_register(owner.proxy, "{}", &reply));
    vela_string_free(reply);
    const auto record = [](void* user, vela_status status, const char*, size_t) {
        auto* state = static_cast<Owner*>(user);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->order.push_back("behind " + std::to_string(status));
        state->done.notify_all();
    };
    const auto destroyer = [](void* user, vela_status status, const char*, size_t) {
        auto* state = static_cast<Owner*>(user);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->order.push_back("first " + std::to_string(status));
        }
        const vela_status destroyed = vela_proxy_destroy(state->proxy);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->destroyed = destroyed;
        state->order.push_back("destroyed");
        state->done.notify_all();
    };
    // Holds the library's thread until the rest is queued: the destroyer could otherwise be done
    // before the calls behind it are made.
    const auto gate = [](void* user, vela_status, const char*, size_t) {
        auto* state = static_cast<Owner*>(user);
        std::unique_lock<std::mutex> lock(state->mutex);
        state->done.wait_for(lock, std::chrono::seconds(30), [&] { return state->queued; });
    };
    ASSERT_EQ(VELA_OK, vela_proxy_execute_async(owner.proxy, "g", nullptr, gate, &owner));
    ASSERT_EQ(VELA_OK, vela_proxy_execute_async(owner.proxy, "a", nullptr, destroyer, &owner));
    ASSERT_EQ(VELA_OK, vela_proxy_execute_async(owner.proxy, "hold", nullptr, record, &owner));
    ASSERT_EQ(VELA_OK, vela_proxy_execute_async(owner.proxy, "b", nullptr, record, &owner));
    std::unique_lock<std::mutex> lock(owner.mutex);
    owner.queued = true;
    owner.done.notify_all();
    ASSERT_TRUE(owner.done.wait_for(lock, vela_test::Scaled(std::chrono::seconds(10)),
                                    [&] { return owner.destroyed != -1; }));
    EXPECT_EQ(VELA_OK, owner.destroyed);
    EXPECT_EQ((std::vector<std::string>{"first 0", "behind " + cancelled, "behind " + cancelled,
                                        "destroyed"}),
              owner.order);
}

}  // namespace
