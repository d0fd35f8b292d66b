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
 * Text given to the library may not hold a NUL byte (the library would read it only up to
 * there): such text throws vela::Error with ::VELA_ERROR_INVALID_ARGUMENT.
 */

#include <VelaCoreSDK/velacoresdk.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <exception>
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

/** Proxy::Cancel() ended the call; a connection that was open is broken. */
class CancelledError : public Error {
public:
    /** As Error's. */
    using Error::Error;
};

/// @cond VELA_DETAIL
// What the API is made of; not for clients (the names may change).
namespace detail {

/** Throws the exception that stands for `status`, with the message of the call that failed. */
[[noreturn]] inline void Throw(vela_status status) {
    const char* text = vela_last_error();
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
 * One handler added to an event proxy: the callable and the C handle it was added under. Freed
 * by EventProxy::RemoveHandler() or the proxy's destruction, or, when a handler removes itself
 * from its own call, by that call once it returns.
 */
struct HandlerEntry {
    virtual ~HandlerEntry() = default;
    virtual void Call(std::string_view type, std::string_view data) = 0;

    vela_handler* handler = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    HandlerEntry* previous = nullptr;  // The proxy's list of live entries.
    HandlerEntry* next = nullptr;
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
    auto* entry = static_cast<HandlerEntry*>(user);
    entry->calls.fetch_add(1);
    try {
        entry->Call(type != nullptr ? type : "", data != nullptr ? data : "");
    } catch (...) {
    }
    // A handler that removed itself during this call is freed now that the call is over.
    if (entry->calls.fetch_sub(1) == 1 && entry->removed.load()) {
        delete entry;
    }
}

/** The live handler entries of one event proxy, behind a lock that never blocks long. */
class HandlerList {
public:
    HandlerList() = default;
    HandlerList(const HandlerList&) = delete;
    HandlerList& operator=(const HandlerList&) = delete;
    ~HandlerList() {
        for (HandlerEntry* entry = first_; entry != nullptr;) {
            HandlerEntry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
    void Link(HandlerEntry* entry) noexcept {
        Locked locked(lock_);
        entry->next = first_;
        if (first_ != nullptr) {
            first_->previous = entry;
        }
        first_ = entry;
    }
    void Unlink(HandlerEntry* entry) noexcept {
        Locked locked(lock_);
        (entry->previous != nullptr ? entry->previous->next : first_) = entry->next;
        if (entry->next != nullptr) {
            entry->next->previous = entry->previous;
        }
        entry->previous = entry->next = nullptr;
    }

private:
    // Held for a few pointer moves only, never across a call into the library.
    struct Locked {
        explicit Locked(std::atomic_flag& flag) : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Locked() { flag_.clear(std::memory_order_release); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        std::atomic_flag& flag_;
    };
    std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
    HandlerEntry* first_ = nullptr;
};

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
    Proxy(Proxy&& other) noexcept
        : proxy_(std::exchange(other.proxy_, nullptr)), handlers_(std::move(other.handlers_)) {}
    /** Destroys this proxy's own, as the destructor does, then takes `other`'s. */
    Proxy& operator=(Proxy&& other) noexcept {
        if (this != &other) {
            Reset();
            proxy_ = std::exchange(other.proxy_, nullptr);
            handlers_ = std::move(other.handlers_);
        }
        return *this;
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    /**
     * Closes the connection and, for an event proxy, stops the listener: once it returns, no
     * handler runs any more. Must not run in one of the proxy's own handlers: the library then
     * refuses, and the proxy and its handlers are left alive rather than freed under the
     * running handler.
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
     * Bounds each later call (the request and its whole reply; for Register() also the search
     * for the server); zero removes the bound. Any thread. A negative bound or one beyond
     * UINT_MAX milliseconds throws Error with ::VELA_ERROR_INVALID_ARGUMENT.
     */
    void SetRequestTimeout(std::chrono::milliseconds timeout) {
        if (timeout.count() < 0 || static_cast<unsigned long long>(timeout.count()) > UINT_MAX) {
            throw Error(VELA_ERROR_INVALID_ARGUMENT,
                        "Invalid argument: the request timeout is out of range.");
        }
        detail::Check(
            vela_proxy_set_request_timeout(proxy_, static_cast<unsigned>(timeout.count())));
    }

    /**
     * Ends the Register(), Execute() or Deregister() in flight on this proxy at once, which then
     * throws CancelledError. With no call in flight it changes nothing: a thread that cancels a
     * call of another thread repeats it until that call has returned. Any thread, handlers
     * included; never blocks. It must not overlap the proxy's destruction or a move.
     */
    void Cancel() noexcept { static_cast<void>(vela_proxy_cancel(proxy_)); }

    /** The C handle, for the functions of velacoresdk.h; null after a move. */
    vela_proxy* Handle() const noexcept { return proxy_; }

protected:
    /** A proxy for `pipeName`, with the event channel when `withEvents` (EventProxy). */
    Proxy(std::string_view pipeName, bool withEvents) {
        const std::string name = detail::Terminated(pipeName, "the pipe name");
        if (withEvents) {
            handlers_.reset(new detail::HandlerList);
        }
        detail::Check(vela_proxy_create(name.c_str(), withEvents ? 1 : 0, &proxy_));
    }

    /// @cond VELA_DETAIL
    detail::HandlerList& Handlers() {
        if (!handlers_) {
            throw Error(VELA_ERROR_INVALID_ARGUMENT, "Invalid argument: the proxy was moved from.");
        }
        return *handlers_;
    }
    /// @endcond

private:
    void Reset() noexcept {
        if (proxy_ == nullptr) {
            return;
        }
        if (vela_proxy_destroy(proxy_) != VELA_OK) {
            // Refused (from the proxy's own handler): nothing was destroyed, so nothing that
            // its listener may still call is freed either.
            static_cast<void>(handlers_.release());
        }
        proxy_ = nullptr;
        handlers_.reset();
    }

    vela_proxy* proxy_ = nullptr;
    std::unique_ptr<detail::HandlerList> handlers_;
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
    HandlerId(detail::HandlerEntry* entry, vela_handler* handler)
        : entry_(entry), handler_(handler) {}
    detail::HandlerEntry* entry_ = nullptr;
    vela_handler* handler_ = nullptr;
};

/**
 * A proxy with the event channel: after a registration whose reply is not empty, a listener
 * thread receives the events that the server pushes on the pipe named after the request pipe
 * followed by "Event", and calls the handlers added for each event's type.
 */
class EventProxy : public Proxy {
public:
    /** A proxy for the pipe `pipeName`, with the event channel. */
    explicit EventProxy(std::string_view pipeName) : Proxy(pipeName, true) {}

    /**
     * Adds `handler`, any callable as `void(std::string_view type, std::string_view data)`, for
     * the events of `eventType`; the proxy keeps it (moved or copied in) until it is removed or
     * the proxy is destroyed. It runs on the listener thread, one event at a time; the two
     * texts are valid during the call only. It may add and remove handlers, itself included,
     * and make requests on this proxy, but must not destroy it. An exception that leaves it is
     * dropped (it cannot pass through the library): catch inside to act on one. A handler that
     * blocks holds up every later event. Any thread.
     */
    template <class F>
    HandlerId AddHandler(std::string_view eventType, F&& handler) {
        using Callable = std::decay_t<F>;
        static_assert(
            std::is_invocable_v<Callable&, std::string_view, std::string_view>,
            "a handler is called as handler(std::string_view type, std::string_view data)");
        detail::HandlerList& list = Handlers();
        const std::string type = detail::Terminated(eventType, "the event type");
        std::unique_ptr<detail::HandlerEntry> entry(
            new detail::HandlerOf<Callable>(std::forward<F>(handler)));
        detail::Check(vela_proxy_add_handler(Handle(), type.c_str(), &detail::Dispatch, entry.get(),
                                             &entry->handler));
        list.Link(entry.get());
        detail::HandlerEntry* added = entry.release();
        return HandlerId(added, added->handler);
    }

    /**
     * Removes a handler: on any other thread than the listener's, once this returns the handler
     * is not running and is not called again, and it is freed; from inside a handler, no call
     * of it starts later, and a handler that removes itself is freed when its call returns. A
     * handler removed already, or of another proxy, throws Error with
     * ::VELA_ERROR_INVALID_ARGUMENT.
     */
    void RemoveHandler(HandlerId id) {
        detail::HandlerList& list = Handlers();
        // The library knows whether the handler is one of this proxy's, live: nothing of ours
        // is touched before it says so.
        detail::Check(vela_proxy_remove_handler(Handle(), id.handler_));
        list.Unlink(id.entry_);
        id.entry_->removed.store(true);
        if (id.entry_->calls.load() == 0) {
            delete id.entry_;
        }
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
