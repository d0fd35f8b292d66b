// A client of velacoresdk.hpp that uses all of it: the same source is built natively (g++,
// clang++), by mingw-w64 for Windows and by clang-cl for the MSVC ABI. It needs nothing of the
// SDK but the C exports, and of the C++ runtime only what is inline in the headers (and a
// handful of out-of-line helpers that the MSVC-ABI build supplies itself).
//
//   cpp_client PIPE [KEY LOCATION VERSION]   against a server serving PIPE that pushes events
//                                            of the types "alpha" and "beta" without end; with
//                                            KEY, reads an application's facts from the current
//                                            user's registry key KEY
//   cpp_client --missing PIPE                against no server at all
//
// Prints one line per check and exits 0 when all of them passed.

#include <VelaCoreSDK/velacoresdk.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "  ok  " : "FAIL  ", what);
    if (!ok) {
        ++failures;
    }
}

// Runs `call`, which must throw exactly `Expected` with `status` (and `message`, when given).
template <class Expected, class Call>
void CheckThrows(Call call, vela_status status, const char* message, const char* what) {
    try {
        call();
        Check(false, what);
        std::printf("        nothing was thrown\n");
    } catch (const Expected& error) {
        const bool ok = error.Status() == status &&
                        (message == nullptr || std::string_view(error.what()) == message);
        Check(ok, what);
        if (!ok) {
            std::printf("        status %d (wanted %d), message \"%s\"\n", error.Status(), status,
                        error.what());
        }
    } catch (const std::exception& other) {
        Check(false, what);
        std::printf("        another exception: %s\n", other.what());
    }
}

// Waits for `value` to reach `want` by making requests (each a round trip to the server), so
// that the client needs no clock or thread of the C++ runtime; gives up after a minute.
bool WaitFor(vela::Proxy& proxy, const std::atomic<int>& value, int want) {
    const std::time_t deadline = std::time(nullptr) + 60;
    while (value.load() < want && std::time(nullptr) < deadline) {
        proxy.Execute("{\"poll\": true}");
    }
    return value.load() >= want;
}

void CheckErrors() {
    // Each status becomes its own type of exception.
    struct {
        vela_status status;
        int type;  // 0 Error, 1 ServerNotFound, 2 Communication, 3 Timeout, 4 Cancelled
    } const cases[] = {{VELA_ERROR_SERVER_NOT_FOUND, 1}, {VELA_ERROR_COMMUNICATION, 2},
                       {VELA_ERROR_TIMEOUT, 3},          {VELA_ERROR_CANCELLED, 4},
                       {VELA_ERROR_NOT_REGISTERED, 0},   {VELA_ERROR_FAILED, 0}};
    bool all = true;
    for (const auto& c : cases) {
        int type = -1;
        try {
            vela::detail::Throw(c.status);
        } catch (const vela::ServerNotFoundError&) {
            type = 1;
        } catch (const vela::CommunicationError&) {
            type = 2;
        } catch (const vela::TimeoutError&) {
            type = 3;
        } catch (const vela::CancelledError&) {
            type = 4;
        } catch (const vela::Error& error) {
            type = error.Status() == c.status ? 0 : -1;
        }
        all = all && type == c.type;
    }
    Check(all, "each status throws its own exception type");
    bool outOfMemory = false;
    try {
        vela::detail::Throw(VELA_ERROR_OUT_OF_MEMORY);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (...) {
    }
    Check(outOfMemory, "memory running out throws std::bad_alloc");

    CheckThrows<vela::Error>(
        [] { vela::Proxy proxy(std::string_view("Bad\0Name", 8)); }, VELA_ERROR_INVALID_ARGUMENT,
        "Invalid argument: the pipe name holds a NUL byte.", "a pipe name with a NUL byte");
    CheckThrows<vela::Error>([] { vela::Proxy proxy("no/slash"); }, VELA_ERROR_INVALID_ARGUMENT,
                             nullptr, "a pipe name that names no pipe");
    vela::Proxy proxy("CppClientArgs");
    CheckThrows<vela::Error>([&] { proxy.Execute("{}"); }, VELA_ERROR_NOT_REGISTERED,
                             "BaseProxy: Pipe is not initialized", "execute before register");
    CheckThrows<vela::Error>([&] { proxy.Execute(std::string_view("{\0}", 3)); },
                             VELA_ERROR_INVALID_ARGUMENT, nullptr, "data with a NUL byte");
    CheckThrows<vela::Error>([&] { proxy.SetRequestTimeout(std::chrono::milliseconds(-1)); },
                             VELA_ERROR_INVALID_ARGUMENT, nullptr, "a negative request timeout");
    CheckThrows<vela::Error>([&] { proxy.SetSpin(std::chrono::seconds(2)); },
                             VELA_ERROR_INVALID_ARGUMENT, nullptr, "a spin beyond a second");
    vela::Proxy moved = std::move(proxy);
    CheckThrows<vela::Error>([&] { proxy.Register("{}"); }, VELA_ERROR_INVALID_ARGUMENT, nullptr,
                             "a moved-from proxy");
    Check(proxy.Handle() == nullptr && moved.Handle() != nullptr, "a move hands the proxy on");

    vela::EventProxy events("CppClientArgs");
    const vela::HandlerId id =
        events.AddHandler("alpha", [](std::string_view, std::string_view) {});
    events.RemoveHandler(id);
    CheckThrows<vela::Error>([&] { events.RemoveHandler(id); }, VELA_ERROR_INVALID_ARGUMENT,
                             nullptr, "a handler removed already");
    CheckThrows<vela::Error>([&] { events.RemoveHandler(vela::HandlerId()); },
                             VELA_ERROR_INVALID_ARGUMENT, nullptr,
                             "a handler that was never added");
}

void CheckVersions() {
    const auto version = vela::Version::TryParse(vela::LibraryVersion());
    Check(version && version->major >= 0 && version->revision >= 0 &&
              vela::LibraryVersionNumber() == version->major * 1000000 + version->minor * 10000 +
                                                  version->build * 100 + version->revision,
          "the library's version, as text and as a number");
    Check(vela::Version::Parse("3.1.2.0") == (vela::Version{3, 1, 2, 0}), "Parse 3.1.2.0");
    Check(vela::Version::Parse("7") == (vela::Version{7, -1, -1, -1}), "Parse 7");
    Check(vela::Version::Parse("") == vela::Version{}, "Parse of empty text");
    CheckThrows<vela::Error>([] { vela::Version::Parse("3.x.1"); }, VELA_ERROR_INVALID_VERSION,
                             "invalid stoi argument", "Parse 3.x.1");
    CheckThrows<vela::Error>([] { vela::Version::Parse("1.99999999999"); },
                             VELA_ERROR_VERSION_OUT_OF_RANGE, "stoi argument out of range",
                             "Parse 1.99999999999");
    Check(!vela::Version::TryParse("3.x.1") && !vela::Version::TryParse("1.99999999999") &&
              !vela::Version::TryParse(std::string_view("3\0.1", 4)),
          "TryParse gives no value for what is not a version");
}

void CheckMissingServer(const std::string& pipe) {
    vela::Proxy proxy(pipe);
    CheckThrows<vela::ServerNotFoundError>(
        [&] { proxy.Register("{}"); }, VELA_ERROR_SERVER_NOT_FOUND,
        "Running instance of the server not found.", "register without a server");
}

void CheckServer(const std::string& pipe) {
    // What the handlers use is declared before the proxy, so that it outlives the handlers.
    std::atomic<int> alpha{0};
    std::atomic<int> beta{0};
    std::atomic<int> wrongType{0};
    std::atomic<int> removedCalls{0};
    std::atomic<int> throwing{0};
    std::atomic<int> selfCalls{0};
    std::atomic<bool> selfRemoved{false};
    vela::HandlerId selfId;
    vela::Proxy nobody(pipe + "Nobody");
    std::atomic<vela::Proxy*> cancelTarget{nullptr};
    vela::EventProxy proxy(pipe);

    // A move-only callable, a function object and plain lambdas.
    auto counter = std::make_unique<std::atomic<int>*>(&alpha);
    const vela::HandlerId alphaId = proxy.AddHandler(
        "alpha",
        [counter = std::move(counter), &wrongType](std::string_view type, std::string_view) {
            **counter += 1;
            wrongType += type == "alpha" ? 0 : 1;
        });
    struct Beta {
        std::atomic<int>* count;
        void operator()(std::string_view type, std::string_view data) const {
            *count += type == "beta" && !data.empty() ? 1 : 0;
        }
    };
    proxy.AddHandler("beta", Beta{&beta});
    const vela::HandlerId removedId =
        proxy.AddHandler("alpha", [&](std::string_view, std::string_view) { ++removedCalls; });
    proxy.RemoveHandler(removedId);
    // One that throws at every event: dropped, and the events go on.
    proxy.AddHandler("beta", [&](std::string_view, std::string_view) {
        ++throwing;
        throw vela::Error(VELA_ERROR_FAILED, "thrown by a handler");
    });
    // One that removes itself at its first event (no event comes before the registration).
    selfId = proxy.AddHandler("beta", [&](std::string_view, std::string_view) {
        if (++selfCalls == 1) {
            try {
                proxy.RemoveHandler(selfId);
                selfRemoved = true;
            } catch (const vela::Error&) {
            }
        }
    });
    // One that cancels, from the listener thread, the registration that another proxy tries
    // meanwhile against a pipe that nobody serves.
    const vela::HandlerId cancelId =
        proxy.AddHandler("alpha", [&](std::string_view, std::string_view) {
            if (vela::Proxy* target = cancelTarget.load()) {
                target->Cancel();
            }
        });

    const std::string reply = proxy.Register("{\"client\": \"cpp\"}");
    Check(!reply.empty(), "register: a reply");
    CheckThrows<vela::Error>([&] { proxy.Register("{}"); }, VELA_ERROR_ALREADY_REGISTERED,
                             "BaseProxy: Pipe is already initialized", "register twice");
    proxy.SetRequestTimeout(std::chrono::seconds(30));
    proxy.SetSpin(std::chrono::microseconds(50));  // how a call waits, never what it gets
    const std::string echo = proxy.Execute("{\"ping\": 1}");
    Check(echo.find("\"ping\": 1") != std::string::npos, "execute: the echo of the data");
    std::printf("        reply: %s\n", echo.c_str());

    Check(WaitFor(proxy, alpha, 2) && WaitFor(proxy, beta, 2),
          "events of both types reach their handlers");
    proxy.RemoveHandler(alphaId);
    const int alphaAfterRemoval = alpha.load();
    Check(WaitFor(proxy, beta, beta.load() + 3), "beta events go on after the removal");
    Check(alpha.load() == alphaAfterRemoval, "no alpha event after its removal");
    Check(removedCalls.load() == 0, "a handler removed before any event gets none");
    Check(wrongType.load() == 0, "each handler gets its own type only");
    Check(throwing.load() >= 3, "a handler that throws is called again at later events");
    Check(selfCalls.load() == 1 && selfRemoved.load(), "a handler that removed itself ran once");

    cancelTarget = &nobody;
    CheckThrows<vela::CancelledError>([&] { nobody.Register("{}"); }, VELA_ERROR_CANCELLED, nullptr,
                                      "a registration cancelled from another thread");
    cancelTarget = nullptr;
    // Once removed, the cancelling handler runs no more: `nobody` may go.
    proxy.RemoveHandler(cancelId);

    // A token: a call that carries one triggered already ends at once; an untriggered one does
    // nothing to its call.
    vela::CancelToken token;
    Check(proxy.Execute("{\"token\": 1}", vela::CallOptions{&token}).find("token") !=
              std::string::npos,
          "execute with an untriggered token");
    token.Trigger();
    CheckThrows<vela::CancelledError>([&] { proxy.Execute("{}", vela::CallOptions{&token}); },
                                      VELA_ERROR_CANCELLED, "The call was cancelled.",
                                      "execute with a triggered token");

    // An asynchronous call: its callback gets the reply, once, on the library's thread.
    std::atomic<int> completed{0};
    std::string asyncReply;
    proxy.ExecuteAsync("{\"async\": 1}", {}, [&](const vela::AsyncResult& result) {
        asyncReply = result.Reply();
        ++completed;
    });
    Check(WaitFor(proxy, completed, 1) && asyncReply.find("\"async\": 1") != std::string::npos,
          "an asynchronous execute's callback gets its reply");

    // A handler's callable is destroyed once it is removed.
    struct Counted {
        std::atomic<int>* destroyed;
        std::shared_ptr<int> alive = std::make_shared<int>(0);
        ~Counted() {
            if (alive.use_count() == 1) {
                ++*destroyed;
            }
        }
        void operator()(std::string_view, std::string_view) const {}
    };
    std::atomic<int> destroyed{0};
    const vela::HandlerId countedId = proxy.AddHandler("beta", Counted{&destroyed});
    const int before = destroyed.load();
    proxy.RemoveHandler(countedId);
    Check(destroyed.load() == before + 1, "a removed handler's callable is destroyed");

    proxy.Deregister("{\"client\": \"cpp\"}");
    CheckThrows<vela::Error>([&] { proxy.Execute("{}"); }, VELA_ERROR_NOT_REGISTERED, nullptr,
                             "execute after deregister");
}

// A proxy whose events wait for Dispatch(): its handlers run only there, one dispatch at a time;
// a queue that drops its oldest events counts them.
void CheckQueued(const std::string& pipe) {
    std::atomic<int> alpha{0};
    std::atomic<int> outside{0};  // Calls that came while no Dispatch() ran.
    std::atomic<int> nested{0};   // A Dispatch() from inside a handler, refused as it must be.
    bool dispatching = false;
    vela::EventQueueOptions waiting;
    waiting.maxEvents = 8;
    vela::EventProxy proxy(pipe, waiting);
    proxy.AddHandler("alpha", [&](std::string_view, std::string_view) {
        ++alpha;
        outside += dispatching ? 0 : 1;
        if (alpha.load() == 1) {
            try {
                proxy.Dispatch();
            } catch (const vela::Error& error) {
                nested += error.Status() == VELA_ERROR_BUSY ? 1 : 0;
            }
        }
    });
    proxy.Register("{\"client\": \"cpp queued\"}");
    const auto dispatchUntil = [&](int want) {
        const std::time_t deadline = std::time(nullptr) + 60;
        while (alpha.load() < want && std::time(nullptr) < deadline) {
            dispatching = true;
            proxy.Dispatch(0, std::chrono::milliseconds(100));
            dispatching = false;
        }
        return alpha.load() >= want;
    };
    Check(dispatchUntil(3), "queued: events reach their handlers in Dispatch()");
    const int before = alpha.load();
    for (int i = 0; i < 20; ++i) {
        proxy.Execute("{\"poll\": true}");
    }
    Check(alpha.load() == before && outside.load() == 0,
          "queued: no handler runs outside Dispatch()");
    Check(nested.load() == 1, "queued: a Dispatch() from inside a handler is refused as busy");
    Check(dispatchUntil(before + 1), "queued: what waited is dispatched later");
    Check(proxy.EventHandle() != 0 && proxy.DroppedEvents() == 0,
          "queued: a handle to wait on, and nothing dropped by a queue that waits");

    vela::EventQueueOptions dropping;
    dropping.maxEvents = 1;
    dropping.whenFull = vela::EventQueueOptions::WhenFull::DropOldest;
    vela::EventProxy lossy(pipe, dropping);
    lossy.Register("{\"client\": \"cpp lossy\"}");
    const std::time_t deadline = std::time(nullptr) + 60;
    while (lossy.DroppedEvents() == 0 && std::time(nullptr) < deadline) {
        lossy.Execute("{\"poll\": true}");
    }
    Check(lossy.DroppedEvents() > 0 && lossy.Dispatch() == 1,
          "queued: a full queue drops the oldest, counted, and keeps the newest");
    vela::EventProxy onListener(pipe);
    CheckThrows<vela::Error>([&] { onListener.Dispatch(); }, VELA_ERROR_INVALID_ARGUMENT, nullptr,
                             "queued: Dispatch() of a proxy whose events are not queued");
}

void CheckApplication(const std::string& key, const std::string& location,
                      const std::string& version) {
    CheckThrows<vela::Error>(
        [&] {
            vela::Application(static_cast<vela::RegistryRoot>(4), key, "InstallLocation", "Version",
                              "app.exe");
        },
        VELA_ERROR_INVALID_ARGUMENT, nullptr, "application: a root that does not exist");
    const vela::Application app(vela::RegistryRoot::CurrentUser, key, "InstallLocation", "Version",
                                "no-such-app.exe");
    const std::optional<std::string> found = app.Location();
    Check(found && *found == location, "application: the registry's location");
    Check(app.InstalledVersion() == vela::Version::Parse(version),
          "application: the registry's version");
    Check(app.IsInstalled(), "application: installed");
    Check(!app.IsRunning(), "application: not running");
    Check(!app.Launch("--help"), "application: nothing launched without its executable");
    const vela::Application missing(vela::RegistryRoot::CurrentUser, key + "\\Missing",
                                    "InstallLocation", "Version", "no-such-app.exe");
    Check(!missing.Location() && !missing.InstalledVersion() && !missing.IsInstalled(),
          "application: no facts under a missing key");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("VelaCoreSDK %s through velacoresdk.hpp\n",
                std::string(vela::LibraryVersion()).c_str());
    try {
        CheckErrors();
        CheckVersions();
        if (argc == 3 && std::string_view(argv[1]) == "--missing") {
            CheckMissingServer(argv[2]);
        } else if (argc == 2 || argc == 5) {
            CheckServer(argv[1]);
            CheckQueued(argv[1]);
            if (argc == 5) {
                CheckApplication(argv[2], argv[3], argv[4]);
            }
        } else {
            std::printf(
                "usage: cpp_client PIPE [KEY LOCATION VERSION] | cpp_client --missing PIPE\n");
            return 2;
        }
    } catch (const std::exception& error) {
        Check(false, "no exception escapes the checks");
        std::printf("        %s\n", error.what());
    }
    std::printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
