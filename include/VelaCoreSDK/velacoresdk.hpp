#ifndef VELACORESDK_VELACORESDK_HPP
#define VELACORESDK_VELACORESDK_HPP

/**
 * @file velacoresdk.hpp
 * A C++17 API over the C interface (velacoresdk.h), header-only: RAII proxies and application
 * descriptions, std::string in and out, handlers as any callable, errors as exceptions.
 *
 * Only C crosses the library's boundary, so any C++ compiler can use this header with the DLL
 * as it is shipped, MSVC and clang-cl included (the C++ classes of the other headers serve
 * clients built by the compiler that built the library only). Link the C interface: with CMake
 * `VelaCoreSDK::cpp`; by hand velacoresdk.lib (MSVC) or libvelacoresdk.dll.a / -lvelacoresdk.
 *
 * Failures throw vela::Error, which carries the call's ::vela_status and the library's message
 * (the same text as vela_last_error()); the failures a client usually handles have their own
 * types: vela::ServerNotFoundError, vela::CommunicationError, vela::TimeoutError and
 * vela::CancelledError. Memory running out throws std::bad_alloc.
 *
 * Every request has three forms: the blocking one (`Execute(data)`), the same with CallOptions
 * (a vela::CancelToken and a deadline of the call's own), and an asynchronous one
 * (`ExecuteAsync`) that returns at once and hands the outcome to a callback, or to a
 * std::future, from the proxy's library thread.
 *
 * Text given to the library may not hold a NUL byte (the library would read it only up to
 * there): such text throws vela::Error with ::VELA_ERROR_INVALID_ARGUMENT.
 */

#include <VelaCoreSDK/velacoresdk.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vela {

/** A failed call: its ::vela_status and the library's message. */
class Error : public std::exception {
public:
    /** An error of `status` with `message`, as the library reported them. */
    Error(vela_status status, std::string message)
        : status_(status), message_(std::move(message)) {}
    /** The status the C function returned (VELA_ERROR_...). */
    vela_status Status() const noexcept { return status_; }
    /** The library's message, such as "Running instance of the server not found.". */
    const char* what() const noexcept override { return message_.c_str(); }

private:
    vela_status status_;
    std::string message_;
};

/** No server answered on the pipe ("Running instance of the server not found."). */
class ServerNotFoundError : public Error {
public:
    /** As Error's. */
    using Error::Error;
};

/** A request could not be sent or its reply not read; the connection is broken. */
class CommunicationError : public Error {
public:
    /** As Error's. */
    using Error::Error;
};

/** The request deadline passed (Proxy::SetRequestTimeout()); the connection is broken. */
class TimeoutError : public Error {
public:
    /** As Error's. */
    using Error::Error;
};

/** Proxy::Cancel() or the call's CancelToken ended the call; a connection that was open is
    broken. */
class CancelledError : public Error {
public:
    /** As Error's. */
    using Error::Error;
};

/// @cond VELA_DETAIL
// What the API is made of; not for clients (the names may change).
namespace detail {

/** Throws the exception that stands for `status`, with `text` as its message. */
[[noreturn]] inline void Throw(vela_status status, const char* text) {
    std::string message = text != nullptr && *text != '\0'
                              ? std::string(text)
                              : "VelaCoreSDK call failed with status " + std::to_string(status);
    switch (status) {
        case VELA_ERROR_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case VELA_ERROR_SERVER_NOT_FOUND:
            throw ServerNotFoundError(status, std::move(message));
        case VELA_ERROR_COMMUNICATION:
            throw CommunicationError(status, std::move(message));
        case VELA_ERROR_TIMEOUT:
            throw TimeoutError(status, std::move(message));
        case VELA_ERROR_CANCELLED:
            throw CancelledError(status, std::move(message));
        default:
            throw Error(status, std::move(message));
    }
}

/** Throws the exception that stands for `status`, with the message of the call that failed. */
[[noreturn]] inline void Throw(vela_status status) {
    Throw(status, vela_last_error());
}

inline void Check(vela_status status) {
    if (status != VELA_OK) {
        Throw(status);
    }
}

/** `text` as a NUL-terminated string for the C interface; `what` names it in the error. */
inline std::string Terminated(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos) {
        throw Error(VELA_ERROR_INVALID_ARGUMENT,
                    std::string("Invalid argument: ") + what + " holds a NUL byte.");
    }
    return std::string(text);
}

/** Owns a string that the library handed out. */
struct LibraryText {
    LibraryText() = default;
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
    ~LibraryText() { vela_string_free(text); }
    std::string Take() const { return text != nullptr ? std::string(text) : std::string(); }
    char* text = nullptr;
};

/**
 * One handler added to an event proxy: the callable. The library frees it through Release(),
 * once, when the handler is removed or its proxy destroyed and no call of it is running.
 */
struct HandlerEntry {
    virtual ~HandlerEntry() = default;
    virtual void Call(std::string_view type, std::string_view data) = 0;
};

template <class F>
struct HandlerOf final : HandlerEntry {
    explicit HandlerOf(F&& f) : function(std::move(f)) {}
    explicit HandlerOf(const F& f) : function(f) {}
    void Call(std::string_view type, std::string_view data) override { function(type, data); }
    F function;
};

/**
 * The callback given to the C interface for every handler. An exception that leaves the client's
 * callable is dropped here: it cannot pass through the library.
 */
inline void Dispatch(void* user, const char* type, const char* data) noexcept {
    try {
        static_cast<HandlerEntry*>(user)->Call(type != nullptr ? type : "",
                                               data != nullptr ? data : "");
    } catch (...) {
    }
}

/** The release callback of every handler. */
inline void Release(void* user) noexcept {
    delete static_cast<HandlerEntry*>(user);
}

/** One asynchronous call's callback, as the C completion hands it over. */
struct PendingCall {
    virtual ~PendingCall() = default;
    virtual void Complete(vela_status status, const char* reply, std::size_t length) = 0;
};

template <class F>
struct PendingCallOf final : PendingCall {
    explicit PendingCallOf(F&& f) : function(std::move(f)) {}
    explicit PendingCallOf(const F& f) : function(f) {}
    void Complete(vela_status status, const char* reply, std::size_t length) override;
    F function;
};

/** The completion given to the C interface for every asynchronous call: called once, it frees
    the pending call. */
inline void Completion(void* user, vela_status status, const char* reply,
                       std::size_t length) noexcept {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(user));
    try {
        call->Complete(status, reply, length);
    } catch (...) {
    }
}

}  // namespace detail
/// @endcond

/** The version of the library the program runs with, such as "3.1.2.0". */
inline std::string_view LibraryVersion() noexcept {
    const char* version = vela_library_version();
    return version != nullptr ? version : "";
}

/** The same version as one number, as VELACORESDK_MAKE_VERSION() makes them. */
inline int LibraryVersionNumber() noexcept {
    return vela_library_version_number();
}

/** A four-part version; -1 in a part that was not given. */
struct Version {
    int major = -1;     ///< The first number.
    int minor = -1;     ///< The second number.
    int build = -1;     ///< The third number.
    int revision = -1;  ///< The fourth number.

    /**
     * Parses dotted text such as "3.1.2.0" (parts not given stay -1). Throws vela::Error with
     * ::VELA_ERROR_INVALID_VERSION when a part holds no digits, ::VELA_ERROR_VERSION_OUT_OF_RANGE
     * when a number does not fit 32 bits.
     */
    static Version Parse(std::string_view text) {
        const std::string terminated = detail::Terminated(text, "the version text");
        int parts[4] = {-1, -1, -1, -1};
        detail::Check(vela_version_parse(terminated.c_str(), parts));
        return Version{parts[0], parts[1], parts[2], parts[3]};
    }

    /** As Parse(), with no value for text that is not a version. */
    static std::optional<Version> TryParse(std::string_view text) {
        if (text.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        int parts[4] = {-1, -1, -1, -1};
        const vela_status status = vela_version_parse(std::string(text).c_str(), parts);
        if (status == VELA_ERROR_INVALID_VERSION || status == VELA_ERROR_VERSION_OUT_OF_RANGE) {
            return std::nullopt;
        }
        detail::Check(status);
        return Version{parts[0], parts[1], parts[2], parts[3]};
    }

    /** True when all four numbers are equal. */
    friend bool operator==(const Version& a, const Version& b) noexcept {
        return a.major == b.major && a.minor == b.minor && a.build == b.build &&
               a.revision == b.revision;
    }
    /** True when any of the four numbers differs. */
    friend bool operator!=(const Version& a, const Version& b) noexcept { return !(a == b); }
};

/**
 * Cancels the calls that carry it in their CallOptions, on any proxy: a call that starts after
 * Trigger() throws CancelledError at once and sends nothing; a call under way ends as
 * Proxy::Cancel() ends it; a call that has returned is not touched. One token may serve any
 * number of calls and proxies; it stays triggered. A call keeps what it needs of the token, so
 * the token may be destroyed while calls that carry it are under way. Movable, not copyable.
 */
class CancelToken {
public:
    /** A token not yet triggered. */
    CancelToken() { detail::Check(vela_cancel_create(&token_)); }
    /** Takes `other`'s token; `other` is left without one. */
    CancelToken(CancelToken&& other) noexcept : token_(std::exchange(other.token_, nullptr)) {}
    /** Releases this token, then takes `other`'s. */
    CancelToken& operator=(CancelToken&& other) noexcept {
        if (this != &other) {
            static_cast<void>(vela_cancel_destroy(token_));
            token_ = std::exchange(other.token_, nullptr);
        }
        return *this;
    }
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;
    ~CancelToken() { static_cast<void>(vela_cancel_destroy(token_)); }

    /** Cancels every call that carries the token now and every one that will. Any thread,
        handlers included; never blocks for long. */
    void Trigger() noexcept { static_cast<void>(vela_cancel_trigger(token_)); }

    /** The C handle, for the functions of velacoresdk.h; null after a move. */
    vela_cancel* Handle() const noexcept { return token_; }

private:
    vela_cancel* token_ = nullptr;
};

/** What one request call may carry beside its data. */
struct CallOptions {
    /** Ends the call when triggered; null for none. It must live until the call has begun. */
    CancelToken* cancel = nullptr;
    /** This call's deadline, as Proxy::SetRequestTimeout() sets one for every call; zero keeps
        the proxy's. */
    std::chrono::milliseconds timeout{0};
};

/**
 * The outcome of an asynchronous call, as its callback receives it: the reply, or the status and
 * message of the failure.
 */
class AsyncResult {
public:
    /** The call's status: VELA_OK, or the failure's (VELA_ERROR_...). */
    vela_status Status() const noexcept { return status_; }
    /** True when the call succeeded. */
    bool Ok() const noexcept { return status_ == VELA_OK; }
    /** The library's message of a failure; empty after a success. */
    const std::string& Message() const noexcept { return message_; }
    /** The reply (empty for a deregistration); throws the call's error (as the blocking form
        would) when it failed. */
    const std::string& Reply() const {
        if (!Ok()) {
            detail::Throw(status_, message_.c_str());
        }
        return reply_;
    }

    /// @cond VELA_DETAIL
    AsyncResult(vela_status status, const char* reply, std::size_t length)
        : status_(status),
          reply_(reply != nullptr ? std::string(reply, length) : std::string()),
          message_(status == VELA_OK ? "" : vela_last_error()) {}
    /// @endcond

private:
    vela_status status_;
    std::string reply_;
    std::string message_;
};

/// @cond VELA_DETAIL
namespace detail {

template <class F>
void PendingCallOf<F>::Complete(vela_status status, const char* reply, std::size_t length) {
    function(AsyncResult(status, reply, length));
}

/** `time` in the C interface's milliseconds; Error with `message` when it is negative or beyond
 * UINT_MAX. */
inline unsigned MillisecondsOf(std::chrono::milliseconds time, const char* message) {
    if (time.count() < 0 || static_cast<unsigned long long>(time.count()) > UINT_MAX) {
        throw Error(VELA_ERROR_INVALID_ARGUMENT, message);
    }
    return static_cast<unsigned>(time.count());
}

/** `options` as the C interface takes them. */
inline vela_call_options OptionsOf(const CallOptions& options) {
    vela_call_options c = VELA_CALL_OPTIONS_INIT;
    c.timeout_ms =
        MillisecondsOf(options.timeout, "Invalid argument: the call's timeout is out of range.");
    c.cancel = options.cancel != nullptr ? options.cancel->Handle() : nullptr;
    return c;
}

using AsyncFunction = vela_status (*)(vela_proxy*, const char*, const vela_call_options*,
                                      vela_completion, void*);

/** Queues one asynchronous call with `done` as its callback. */
template <class F>
void Queue(AsyncFunction function, vela_proxy* proxy, std::string_view data,
           const CallOptions& options, F&& done) {
    using Callable = std::decay_t<F>;
    static_assert(std::is_invocable_v<Callable&, AsyncResult>,
                  "an asynchronous call's callback is called as done(vela::AsyncResult)");
    const std::string request = Terminated(data, "the data");
    const vela_call_options c = OptionsOf(options);
    std::unique_ptr<PendingCall> call(new PendingCallOf<Callable>(std::forward<F>(done)));
    Check(function(proxy, request.c_str(), &c, &Completion, call.get()));
    static_cast<void>(call.release());  // Freed by its completion.
}

/** Queues one asynchronous call whose outcome is the future's value or exception. */
template <class T>
std::future<T> QueueFuture(AsyncFunction function, vela_proxy* proxy, std::string_view data,
                           const CallOptions& options) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    Queue(function, proxy, data, options, [promise](const AsyncResult& result) {
        try {
            if constexpr (std::is_void_v<T>) {
                static_cast<void>(result.Reply());
                promise->set_value();
            } else {
                promise->set_value(result.Reply());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

}  // namespace detail
/// @endcond

/**
 * A request proxy on one pipe: RegisterClient, Execute and DeRegisterClient, the request
 * deadline and cancellation. Opens nothing until Register(). Requests may come from several
 * threads (they are taken one at a time); Cancel() from any thread. Movable, not copyable;
 * destroying it closes the connection without deregistering.
 */
class Proxy {
public:
    /** A proxy for the pipe `pipeName`, without the event channel. */
    explicit Proxy(std::string_view pipeName) : Proxy(pipeName, false) {}

    /** Takes `other`'s proxy (and handlers); `other` is left without one. */
    Proxy(Proxy&& other) noexcept : proxy_(std::exchange(other.proxy_, nullptr)) {}
    /** Destroys this proxy's own, as the destructor does, then takes `other`'s. */
    Proxy& operator=(Proxy&& other) noexcept {
        if (this != &other) {
            Reset();
            proxy_ = std::exchange(other.proxy_, nullptr);
        }
        return *this;
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    /**
     * Closes the connection, completes the queued asynchronous calls with CancelledError and,
     * for an event proxy, stops the listener: once it returns, no handler or callback runs any
     * more (but one that destroys its own proxy from an asynchronous call's callback, which is
     * allowed). Must not run in one of the proxy's own handlers: the library then refuses, and
     * the proxy and its handlers are left alive rather than freed under the running handler.
     */
    ~Proxy() { Reset(); }

    /**
     * Connects to the server (eleven attempts one second apart when none listens; with a
     * deadline, those that end within it) and registers with `data`; the server's reply.
     * Throws ServerNotFoundError when no server answered, CommunicationError, TimeoutError,
     * CancelledError, or Error with ::VELA_ERROR_ALREADY_REGISTERED while a connection is open.
     */
    std::string Register(std::string_view data) {
        const std::string request = detail::Terminated(data, "the data");
        detail::LibraryText reply;
        detail::Check(vela_proxy_register(proxy_, request.c_str(), &reply.text));
        return reply.Take();
    }

    /**
     * Sends one request with `data`; the server's reply, unchanged. After CommunicationError,
     * TimeoutError or CancelledError the connection is broken: Deregister(), then Register().
     */
    std::string Execute(std::string_view data) {
        const std::string request = detail::Terminated(data, "the data");
        detail::LibraryText reply;
        detail::Check(vela_proxy_execute(proxy_, request.c_str(), &reply.text));
        return reply.Take();
    }

    /** Deregisters with `data` and disconnects; on a broken connection it only closes it. */
    void Deregister(std::string_view data) {
        const std::string request = detail::Terminated(data, "the data");
        detail::Check(vela_proxy_deregister(proxy_, request.c_str()));
    }

    /**
     * Register(), Execute() and Deregister() with `options`: a CancelToken that ends the call
     * whenever it is triggered (before the call: CancelledError at once, nothing sent), and a
     * deadline of this call's own.
     */
    std::string Register(std::string_view data, const CallOptions& options) {
        const std::string request = detail::Terminated(data, "the data");
        const vela_call_options c = detail::OptionsOf(options);
        detail::LibraryText reply;
        detail::Check(vela_proxy_register_ex(proxy_, request.c_str(), &c, &reply.text));
        return reply.Take();
    }
    /** Execute() with `options`; see Register(data, options). */
    std::string Execute(std::string_view data, const CallOptions& options) {
        const std::string request = detail::Terminated(data, "the data");
        const vela_call_options c = detail::OptionsOf(options);
        detail::LibraryText reply;
        detail::Check(vela_proxy_execute_ex(proxy_, request.c_str(), &c, &reply.text));
        return reply.Take();
    }
    /** Deregister() with `options`; see Register(data, options). */
    void Deregister(std::string_view data, const CallOptions& options) {
        const std::string request = detail::Terminated(data, "the data");
        const vela_call_options c = detail::OptionsOf(options);
        detail::Check(vela_proxy_deregister_ex(proxy_, request.c_str(), &c));
    }

    /**
     * The asynchronous forms: each queues the call and returns at once. The proxy's library
     * thread (one, started by the first such call) makes the queued calls one at a time, in
     * order, and calls `done(vela::AsyncResult)` exactly once for each, there; `done` may make
     * further calls, and destroy the proxy. An exception that leaves `done` is dropped.
     * Destroying the proxy completes the calls still queued with CancelledError. The forms
     * without `done` return a std::future whose get() gives the reply or throws the call's
     * error.
     */
    template <class F>
    void RegisterAsync(std::string_view data, const CallOptions& options, F&& done) {
        detail::Queue(&vela_proxy_register_async, proxy_, data, options, std::forward<F>(done));
    }
    /** Execute() queued; see RegisterAsync(). */
    template <class F>
    void ExecuteAsync(std::string_view data, const CallOptions& options, F&& done) {
        detail::Queue(&vela_proxy_execute_async, proxy_, data, options, std::forward<F>(done));
    }
    /** Deregister() queued; see RegisterAsync(). */
    template <class F>
    void DeregisterAsync(std::string_view data, const CallOptions& options, F&& done) {
        detail::Queue(&vela_proxy_deregister_async, proxy_, data, options, std::forward<F>(done));
    }
    /** RegisterAsync() with a future for the reply. */
    std::future<std::string> RegisterAsync(std::string_view data, const CallOptions& options = {}) {
        return detail::QueueFuture<std::string>(&vela_proxy_register_async, proxy_, data, options);
    }
    /** ExecuteAsync() with a future for the reply. */
    std::future<std::string> ExecuteAsync(std::string_view data, const CallOptions& options = {}) {
        return detail::QueueFuture<std::string>(&vela_proxy_execute_async, proxy_, data, options);
    }
    /** DeregisterAsync() with a future. */
    std::future<void> DeregisterAsync(std::string_view data, const CallOptions& options = {}) {
        return detail::QueueFuture<void>(&vela_proxy_deregister_async, proxy_, data, options);
    }

    /**
     * Bounds each later call (the request and its whole reply; for Register() also the search
     * for the server); zero removes the bound. Any thread. A negative bound or one beyond
     * UINT_MAX milliseconds throws Error with ::VELA_ERROR_INVALID_ARGUMENT.
     */
    void SetRequestTimeout(std::chrono::milliseconds timeout) {
        detail::Check(vela_proxy_set_request_timeout(
            proxy_, detail::MillisecondsOf(
                        timeout, "Invalid argument: the request timeout is out of range.")));
    }

    /**
     * Makes each later call poll for its reply without blocking for up to `spin` before it
     * blocks (see vela_proxy_set_spin()); zero, the default, blocks at once. Adaptive: while
     * replies come later than the spin, calls block at once and spin only now and then. Any
     * thread. A negative spin or one beyond ::VELA_MAX_SPIN_US throws Error with
     * ::VELA_ERROR_INVALID_ARGUMENT.
     */
    void SetSpin(std::chrono::microseconds spin) {
        if (spin.count() < 0 || spin.count() > static_cast<long long>(VELA_MAX_SPIN_US)) {
            throw Error(VELA_ERROR_INVALID_ARGUMENT,
                        "Invalid argument: a spin is at most 1000000 microseconds.");
        }
        detail::Check(vela_proxy_set_spin(proxy_, static_cast<unsigned>(spin.count())));
    }

    /**
     * Ends the Register(), Execute() or Deregister() in flight on this proxy at once, which then
     * throws CancelledError (unless its reply was read whole first: it then returns it). With no
     * call in flight it changes nothing: to cancel a call that may not have begun yet, give it a
     * CancelToken. Any thread, handlers included; never blocks. It must not overlap the proxy's
     * destruction or a move.
     */
    void Cancel() noexcept { static_cast<void>(vela_proxy_cancel(proxy_)); }

    /** The C handle, for the functions of velacoresdk.h; null after a move. */
    vela_proxy* Handle() const noexcept { return proxy_; }

protected:
    /** A proxy for `pipeName`, with the event channel when `withEvents` (EventProxy). */
    Proxy(std::string_view pipeName, bool withEvents) {
        const std::string name = detail::Terminated(pipeName, "the pipe name");
        detail::Check(vela_proxy_create(name.c_str(), withEvents ? 1 : 0, &proxy_));
    }
    /** A proxy for `pipeName` made as `options` say (EventProxy with queued events). */
    Proxy(std::string_view pipeName, const vela_proxy_options& options) {
        const std::string name = detail::Terminated(pipeName, "the pipe name");
        detail::Check(vela_proxy_create_ex(name.c_str(), &options, &proxy_));
    }

private:
    void Reset() noexcept {
        // Refused from the proxy's own handler: nothing was destroyed, and the handlers it may
        // still call are the library's to free, with the proxy.
        static_cast<void>(vela_proxy_destroy(proxy_));
        proxy_ = nullptr;
    }

    vela_proxy* proxy_ = nullptr;
};

/** A handler added to an EventProxy, for EventProxy::RemoveHandler(). */
class HandlerId {
public:
    /** Names no handler. */
    HandlerId() = default;
    /** The C handle, for vela_proxy_remove_handler() of velacoresdk.h; do not mix the two. */
    vela_handler* Handle() const noexcept { return handler_; }
    /** True when both name the same handler. */
    friend bool operator==(const HandlerId& a, const HandlerId& b) noexcept {
        return a.handler_ == b.handler_;
    }
    /** True when they name different handlers. */
    friend bool operator!=(const HandlerId& a, const HandlerId& b) noexcept { return !(a == b); }

private:
    friend class EventProxy;
    explicit HandlerId(vela_handler* handler) : handler_(handler) {}
    vela_handler* handler_ = nullptr;
};

/**
 * How an EventProxy with queued events bounds its queue, and what the bound does; see
 * EventProxy::Dispatch().
 */
struct EventQueueOptions {
    /** What a full queue does with the next event. */
    enum class WhenFull : int {
        /** The listener stops reading until Dispatch() has made room: nothing is lost, and the
            server's writes to this client wait. */
        Wait = VELA_QUEUE_WAIT,
        /** The oldest waiting events are dropped to make room (EventProxy::DroppedEvents()). */
        DropOldest = VELA_QUEUE_DROP_OLDEST,
    };
    /** The most events that wait at once; 0: VELA_QUEUE_DEFAULT_MAX_EVENTS. */
    std::size_t maxEvents = 0;
    /** The most bytes (event types and data) that wait at once; 0: VELA_QUEUE_DEFAULT_MAX_BYTES.
        An event larger than this waits alone. */
    std::size_t maxBytes = 0;
    /** What the bound does. */
    WhenFull whenFull = WhenFull::Wait;
};

/** What EventProxy::EventHandle() gives: an `int` file descriptor on POSIX, an event `HANDLE` on
    Windows, as a number (cast it back to wait on it). */
using NativeEventHandle = std::intptr_t;

/**
 * A proxy with the event channel: after a registration whose reply is not empty, a listener
 * thread receives the events that the server pushes on the pipe named after the request pipe
 * followed by "Event", and calls the handlers added for each event's type: on the listener
 * thread itself, or, for a proxy made with EventQueueOptions, on the thread that calls
 * Dispatch(), from the application's own loop.
 */
class EventProxy : public Proxy {
public:
    /** A proxy for the pipe `pipeName`, with the event channel; handlers run on the listener
        thread. */
    explicit EventProxy(std::string_view pipeName) : Proxy(pipeName, true) {}

    /**
     * A proxy for the pipe `pipeName` whose events wait in a queue bounded as `queue` says, for
     * Dispatch() to run their handlers on the application's thread: a game loop's frame, a GUI's
     * thread, or an event loop that waits on EventHandle() beside its other sources.
     */
    EventProxy(std::string_view pipeName, const EventQueueOptions& queue)
        : Proxy(pipeName, OptionsOf(queue)) {}

    /**
     * Runs the handlers of the waiting events on this thread, in the order the events arrived:
     * at most `maxEvents` of them (0: those that waited when the call began); when none waits,
     * it first waits up to `timeout` for one. Returns how many events it dispatched. Any thread,
     * but one at a time: a second Dispatch() while one runs, on another thread or from inside a
     * handler, throws Error with ::VELA_ERROR_BUSY. Only for a proxy made with
     * EventQueueOptions (otherwise Error with ::VELA_ERROR_INVALID_ARGUMENT). The proxy must not
     * be destroyed or moved while it runs.
     */
    std::size_t Dispatch(std::size_t maxEvents = 0,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        const unsigned milliseconds = detail::MillisecondsOf(
            timeout, "Invalid argument: the dispatch's timeout is out of range.");
        std::size_t dispatched = 0;
        detail::Check(vela_proxy_dispatch_events(Handle(), maxEvents, milliseconds, &dispatched));
        return dispatched;
    }

    /**
     * What an event loop waits on: ready while events wait for Dispatch() (POSIX: a descriptor
     * that poll(), epoll and select() see readable; Windows: an event HANDLE for
     * WaitForMultipleObjects() or MsgWaitForMultipleObjects()). The proxy owns it: never read,
     * reset or close it. Only for a proxy made with EventQueueOptions.
     */
    NativeEventHandle EventHandle() const {
        intptr_t handle = 0;
        detail::Check(vela_proxy_event_handle(Handle(), &handle));
        return handle;
    }

    /** How many events the queue has dropped so far (EventQueueOptions::WhenFull::DropOldest, or
        memory lacking). Only for a proxy made with EventQueueOptions. */
    std::uint64_t DroppedEvents() const {
        uint64_t dropped = 0;
        detail::Check(vela_proxy_dropped_events(Handle(), &dropped));
        return dropped;
    }

    /**
     * Adds `handler`, any callable as `void(std::string_view type, std::string_view data)`, for
     * the events of `eventType`; the proxy keeps it (moved or copied in) until it is removed or
     * the proxy is destroyed. It runs on the listener thread (for a proxy with queued events, in
     * Dispatch()), one event at a time; the two texts are valid during the call only. It may add
     * and remove handlers, itself included, and make requests on this proxy, but must not destroy
     * it. An exception that leaves it is dropped (it cannot pass through the library): catch inside
     * to act on one. A handler that blocks holds up every later event. Any thread.
     */
    template <class F>
    HandlerId AddHandler(std::string_view eventType, F&& handler) {
        using Callable = std::decay_t<F>;
        static_assert(
            std::is_invocable_v<Callable&, std::string_view, std::string_view>,
            "a handler is called as handler(std::string_view type, std::string_view data)");
        const std::string type = detail::Terminated(eventType, "the event type");
        std::unique_ptr<detail::HandlerEntry> entry(
            new detail::HandlerOf<Callable>(std::forward<F>(handler)));
        vela_handler* added = nullptr;
        detail::Check(vela_proxy_add_handler_ex(Handle(), type.c_str(), &detail::Dispatch,
                                                entry.get(), &detail::Release, &added));
        static_cast<void>(entry.release());  // The library's now; freed through its release.
        return HandlerId(added);
    }

    /**
     * Removes a handler: on any other thread than the one running the handlers (the listener's,
     * or the one in Dispatch()), once this returns the handler is not running and is not called
     * again, and it is freed; from inside a handler, no call of it starts later, and a handler
     * that removes itself is freed when its call returns. A handler removed already, or of
     * another proxy, throws Error with ::VELA_ERROR_INVALID_ARGUMENT.
     */
    void RemoveHandler(HandlerId id) {
        detail::Check(vela_proxy_remove_handler(Handle(), id.handler_));
    }

private:
    static vela_proxy_options OptionsOf(const EventQueueOptions& queue) {
        vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
        options.events = VELA_EVENTS_QUEUED;
        options.queue_max_events = queue.maxEvents;
        options.queue_max_bytes = queue.maxBytes;
        options.queue_when_full = static_cast<int>(queue.whenFull);
        return options;
    }
};

/** The registry roots for Application. */
enum class RegistryRoot : int {
    ClassesRoot = VELA_REGISTRY_CLASSES_ROOT,
    CurrentUser = VELA_REGISTRY_CURRENT_USER,
    LocalMachine = VELA_REGISTRY_LOCAL_MACHINE,
    Users = VELA_REGISTRY_USERS,
    CurrentConfig = VELA_REGISTRY_CURRENT_CONFIG,
};

/**
 * An installed application: its install folder and version recorded under a registry key,
 * its executable's file name (which is also the name the process list shows). Nothing is
 * cached: each question reads the registry, the process list or the file system afresh.
 */
class Application {
public:
    /**
     * Describes the application: the registry root and key path, the names of the values that
     * hold the install folder and the dotted version, and the executable's file name.
     */
    Application(RegistryRoot root, std::string_view keyPath, std::string_view locationValueName,
                std::string_view versionValueName, std::string_view executableName) {
        const std::string key = detail::Terminated(keyPath, "the key path");
        const std::string location = detail::Terminated(locationValueName, "the value name");
        const std::string version = detail::Terminated(versionValueName, "the value name");
        const std::string executable = detail::Terminated(executableName, "the executable name");
        detail::Check(vela_application_create(static_cast<int>(root), key.c_str(), location.c_str(),
                                              version.c_str(), executable.c_str(), &application_));
    }
    /** Takes `other`'s description; `other` is left without one. */
    Application(Application&& other) noexcept
        : application_(std::exchange(other.application_, nullptr)) {}
    /** Releases this description, then takes `other`'s. */
    Application& operator=(Application&& other) noexcept {
        if (this != &other) {
            vela_application_destroy(application_);
            application_ = std::exchange(other.application_, nullptr);
        }
        return *this;
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application() { vela_application_destroy(application_); }

    /** The install folder that the registry records; no value when none can be read. */
    std::optional<std::string> Location() const {
        detail::LibraryText location;
        detail::Check(vela_application_location(application_, &location.text));
        if (location.text == nullptr || *location.text == '\0') {
            return std::nullopt;
        }
        return location.Take();
    }

    /** The installed version; no value when it cannot be read or parsed. */
    std::optional<Version> InstalledVersion() const {
        int parts[4] = {-1, -1, -1, -1};
        detail::Check(vela_application_version(application_, parts));
        if (parts[0] == -1 && parts[1] == -1 && parts[2] == -1 && parts[3] == -1) {
            return std::nullopt;
        }
        return Version{parts[0], parts[1], parts[2], parts[3]};
    }

    /** True when the install folder is recorded. */
    bool IsInstalled() const {
        int installed = 0;
        detail::Check(vela_application_is_installed(application_, &installed));
        return installed != 0;
    }

    /** True when a process of the executable runs. */
    bool IsRunning() const {
        int running = 0;
        detail::Check(vela_application_is_running(application_, &running));
        return running != 0;
    }

    /**
     * Starts the installed executable, in its install folder, with `arguments` (split into
     * words by the Windows rules on every system, never by a shell); the new process's id, or
     * no value when nothing was started (no such file, or the system refused).
     */
    std::optional<int> Launch(std::string_view arguments = {}) const {
        const std::string words = detail::Terminated(arguments, "the arguments");
        int processId = -1;
        detail::Check(vela_application_launch(application_, words.c_str(), &processId));
        if (processId == -1) {
            return std::nullopt;
        }
        return processId;
    }

    /** The C handle, for the functions of velacoresdk.h; null after a move. */
    vela_application* Handle() const noexcept { return application_; }

private:
    vela_application* application_ = nullptr;
};

}  // namespace vela

#endif
