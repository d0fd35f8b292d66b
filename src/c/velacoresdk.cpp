// The C interface: each proxy handle holds the same connection and event channel objects that the
// public C++ classes hold, so both interfaces share one behaviour. Every entry point runs inside
// the failure guard and turns the failure the channel throws into a status and the exception's
// own text.
//
// Handles are ids, not addresses: each kind has its own table, and an id is never given out
// twice, so a handle of another kind, a destroyed one, or a made-up one is refused even when
// memory has been reused.
#include <VelaCoreSDK/velacoresdk.h>

#include <VelaCore/Communication/Pipes/Utils.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "namedpipes/CallQueue.h"
#include "namedpipes/CallSettings.h"
#include "namedpipes/CancelState.h"
#include "sdk/FailureGuard.h"
#include "sdk/velastlallocator.h"

namespace Sdk = Corvane::Wexel::Vela::SDK::Core;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Registry::Utils;
using Sdk::NamedPipes::ProxyError;
using Settings = Sdk::NamedPipes::CallSettings;

// clang's CodeView record of an emulated thread-local variable (Windows, mingw runtime) names a
// symbol that only exists with native thread-local storage, and the link fails: such variables
// carry no debug information there.
#if defined(__clang__) && defined(_WIN32) && defined(__GNUC__)
#define VELA_THREAD_LOCAL_NODEBUG __attribute__((nodebug))
#else
#define VELA_THREAD_LOCAL_NODEBUG
#endif

namespace {

using Id = std::uintptr_t;

// The message of the last failed call, per thread. A fixed buffer: recording a failure must not
// itself need memory. Large enough for the pipe-name rule under a long pipe folder.
VELA_THREAD_LOCAL_NODEBUG thread_local char lastError[512];

vela_status Fail(vela_status status, const char* message) noexcept {
    std::strncpy(lastError, message, sizeof lastError - 1);
    lastError[sizeof lastError - 1] = '\0';
    return status;
}

vela_status StatusOf(ProxyError::Reason reason) noexcept {
    switch (reason) {
        case ProxyError::Reason::NotInitialized:
            return VELA_ERROR_NOT_REGISTERED;
        case ProxyError::Reason::AlreadyInitialized:
            return VELA_ERROR_ALREADY_REGISTERED;
        case ProxyError::Reason::ServerNotFound:
            return VELA_ERROR_SERVER_NOT_FOUND;
        case ProxyError::Reason::Communication:
            return VELA_ERROR_COMMUNICATION;
        case ProxyError::Reason::TimedOut:
            return VELA_ERROR_TIMEOUT;
        case ProxyError::Reason::Cancelled:
            return VELA_ERROR_CANCELLED;
    }
    return VELA_ERROR_FAILED;
}

// Runs `body` as one C call: a status for whatever it throws or raises.
template <class Body>
vela_status Guarded(Body&& body) noexcept {
    vela_status status = VELA_ERROR_FAILED;
    const bool completed = Sdk::Platform::FailureGuard([&] {
        try {
            status = body();
        } catch (const ProxyError& error) {
            status = Fail(StatusOf(error.GetReason()), error.what());
        } catch (const std::invalid_argument& error) {
            status = Fail(VELA_ERROR_INVALID_VERSION, error.what());
        } catch (const std::out_of_range& error) {
            status = Fail(VELA_ERROR_VERSION_OUT_OF_RANGE, error.what());
        } catch (const std::bad_alloc&) {
            status = Fail(VELA_ERROR_OUT_OF_MEMORY, "Out of memory.");
        } catch (const std::exception& error) {
            status = Fail(VELA_ERROR_FAILED, error.what());
        } catch (...) {
            status = Fail(VELA_ERROR_FAILED, "Unknown failure inside the library.");
        }
    });
    if (!completed) {
        status = Fail(VELA_ERROR_FAILED, "A fault inside the library was contained.");
    }
    return status;
}

// A call that returns a status: it starts with no message.
template <class Body>
vela_status Call(Body&& body) noexcept {
    lastError[0] = '\0';
    return Guarded(std::forward<Body>(body));
}

vela_status BadArgument(const char* what) noexcept {
    return Fail(VELA_ERROR_INVALID_ARGUMENT, what);
}

// A copy in this library's C runtime, released by vela_string_free.
char* CopyOut(const VelaString& text) {
    char* copy = static_cast<char*>(std::malloc(text.length() + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.c_str(), text.length() + 1);
    return copy;
}

// A new id, never given out before (it would take centuries to wrap).
Id NewId() noexcept {
    static std::atomic<Id> last{0};
    return last.fetch_add(1) + 1;
}

template <class Handle>
Id IdOf(const Handle* handle) noexcept {
    return reinterpret_cast<Id>(handle);
}

template <class Handle>
Handle* HandleOf(Id id) noexcept {
    return reinterpret_cast<Handle*>(id);
}

// The live objects of one kind by id.
template <class Object>
class Table {
public:
    // Files `object` under a new id; frees it when it cannot be filed.
    Id Add(Object* object) {
        const Id id = NewId();
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            objects_.emplace(id, object);
        } catch (...) {
            delete object;
            throw;
        }
        return id;
    }
    // The object of `id`, or null.
    Object* Find(Id id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = objects_.find(id);
        return entry == objects_.end() ? nullptr : entry->second;
    }
    // Runs `use` on the object of `id`, with the table locked so that no destroy can take the
    // object meanwhile; false for an unknown id. `use` must not block.
    template <class Use>
    bool With(Id id, Use&& use) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = objects_.find(id);
        if (entry == objects_.end()) {
            return false;
        }
        use(*entry->second);
        return true;
    }
    // Takes the object of `id` out of the table and returns it, or null.
    Object* Remove(Id id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = objects_.find(id);
        if (entry == objects_.end()) {
            return nullptr;
        }
        Object* object = entry->second;
        objects_.erase(entry);
        return object;
    }

private:
    using Entry = std::pair<const Id, Object*>;
    std::mutex mutex_;
    std::map<Id, Object*, std::less<Id>, Sdk::velastlallocator<Entry>> objects_;
};

class Handler;

// What a proxy handle stands for: the request connection, the event channel when it was made
// with one, the handlers added to it and its queue of asynchronous calls. The C interface calls
// the channel's objects directly, without virtual calls on an object being taken down: a
// destroy first shuts everything down (no callback runs, no request gets through), and only
// then is anything destroyed.
class ProxyObject {
public:
    using QueueLimits = Corvane::Wexel::Vela::Client::Pipes::EventQueue::Limits;

    // With `queued` (an event channel only), the events wait in a queue for Dispatch().
    ProxyObject(const char* pipeName, bool withEvents, const QueueLimits* queued) {
        if (withEvents) {
            events_ =
                new Sdk::NamedPipes::BaseApplicationProxyWithEventListenerImpl(pipeName, queued);
        } else {
            requests_ = new Sdk::NamedPipes::BaseApplicationProxyImpl(pipeName);
        }
    }
    ProxyObject(const ProxyObject&) = delete;
    ProxyObject& operator=(const ProxyObject&) = delete;
    // Shutdown() first.
    ~ProxyObject() {
        delete events_;
        delete requests_;
        if (queue_ != nullptr) {
            queue_->Release();
        }
    }

    VelaString Register(const VelaString& data, const Settings& settings) {
        return events_ != nullptr ? events_->RegisterClient(data, settings)
                                  : requests_->RegisterClient(data, settings);
    }
    VelaString Execute(const VelaString& data, const Settings& settings) {
        return events_ != nullptr ? events_->Execute(data, settings)
                                  : requests_->Execute(data, settings);
    }
    void Deregister(const VelaString& data, const Settings& settings) {
        if (events_ != nullptr) {
            events_->DeRegisterClient(data, settings);
        } else {
            requests_->DeRegisterClient(data, settings);
        }
    }
    void SetTimeout(unsigned milliseconds) noexcept {
        if (events_ != nullptr) {
            events_->SetRequestTimeout(milliseconds);
        } else {
            requests_->SetRequestTimeout(milliseconds);
        }
    }
    void SetSpin(unsigned microseconds) noexcept {
        if (events_ != nullptr) {
            events_->SetSpin(microseconds);
        } else {
            requests_->SetSpin(microseconds);
        }
    }
    void Cancel() noexcept {
        if (events_ != nullptr) {
            events_->Cancel();
        } else {
            requests_->Cancel();
        }
    }
    // Null for a proxy without the event channel.
    Sdk::NamedPipes::BaseApplicationProxyWithEventListenerImpl* Events() noexcept {
        return events_;
    }
    // Null unless the events are queued.
    Corvane::Wexel::Vela::Client::Pipes::EventQueue* Queued() noexcept {
        return events_ != nullptr ? events_->Queue() : nullptr;
    }

    // The queue of the asynchronous calls, made on the first one.
    Sdk::NamedPipes::CallQueue& Queue() {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue_ == nullptr) {
            queue_ = Sdk::NamedPipes::CallQueue::Create();
        }
        return *queue_;
    }

    // Takes everything down while the object stays whole: the call in flight is cancelled, every
    // later request fails, the listener is stopped and joined, the queued calls complete as
    // cancelled, and the handlers are released. No callback runs once it returns (but one that
    // called it).
    void Shutdown() noexcept;

    Id id = 0;
    std::mutex mutex;  // Guards the handlers and the queue's creation.
    std::map<Id, Handler*, std::less<Id>, Sdk::velastlallocator<std::pair<const Id, Handler*>>>
        handlers;

private:
    Sdk::NamedPipes::BaseApplicationProxyImpl* requests_ = nullptr;
    Sdk::NamedPipes::BaseApplicationProxyWithEventListenerImpl* events_ = nullptr;
    Sdk::NamedPipes::CallQueue* queue_ = nullptr;
};

// One event callback. Its user data is released exactly once, when the handler is removed or its
// proxy destroyed, and no call of it is running: a handler removed from inside its own call is
// released when that call returns.
class Handler final : public Sdk::Events::IEventHandler {
public:
    Handler(const char* type, vela_event_callback function, void* context,
            vela_release_callback release)
        : eventType_(type), callback_(function), user_(context), release_(release) {}

    VelaString GetHandledEventType() override { return eventType_; }

    void HandleEvent(const VelaString& type, const VelaString& data) override {
        // Dispatches run one at a time, with the handler lock held: only this thread, inside
        // this call, sees `running_` set.
        running_.store(true);
        struct Done {
            Handler& handler;
            ~Done() {
                handler.running_.store(false);
                if (handler.removed_.load()) {
                    handler.Release();
                }
            }
        } const done{*this};
        callback_(user_, type.c_str(), data.c_str());
    }

    // Frees a handler that was never filed, without releasing its user data: the caller keeps it.
    void Forget() noexcept { delete this; }

    // Once the handler is out of its proxy's table: releases it now, or, from inside its own
    // call, when that call returns.
    void Retire() noexcept {
        if (running_.load()) {
            removed_.store(true);
        } else {
            Release();
        }
    }

private:
    void Release() noexcept {
        if (release_ != nullptr) {
            Sdk::Platform::FailureGuard([&] { release_(user_); });
        }
        delete this;
    }

    const VelaString eventType_;
    const vela_event_callback callback_;
    void* const user_;
    const vela_release_callback release_;
    std::atomic<bool> running_{false};
    std::atomic<bool> removed_{false};
};

void ProxyObject::Shutdown() noexcept {
    Sdk::Platform::FailureGuard([&] {
        Sdk::NamedPipes::CallQueue* queue = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue = queue_;
        }
        // The queue first: the call that the cancel ends, and every one after it, then end as
        // cancelled, and none of them is made on the connection going down.
        if (queue != nullptr) {
            queue->Stop();
        }
        Cancel();
        if (events_ != nullptr) {
            events_->Shutdown();
        } else {
            requests_->Close();
        }
        if (queue != nullptr) {
            queue->Close();
        }
        // No dispatch runs any more: every handler goes, each exactly once.
        decltype(handlers) released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            released.swap(handlers);
        }
        for (const auto& entry : released) {
            entry.second->Retire();
        }
    });
}

class ApplicationObject final : public Sdk::BaseInstallableVelaWindowsApplication {
public:
    ApplicationObject(Utils::RegistryKeyTypes registryRoot, const char* key, const char* location,
                      const char* version, const char* executable)
        : root_(registryRoot),
          keyPath_(key),
          locationValueName_(location),
          versionValueName_(version),
          executableName_(executable) {}

    Utils::RegistryKeyTypes GetRegistryKeyType() const override { return root_; }
    const VelaString& GetRegistryKeyPath() const override { return keyPath_; }
    const VelaString& GetInstallLocationValueName() const override { return locationValueName_; }
    const VelaString& GetVersionValueName() const override { return versionValueName_; }
    const VelaString& GetExecutableName() const override { return executableName_; }

private:
    const Utils::RegistryKeyTypes root_;
    const VelaString keyPath_;
    const VelaString locationValueName_;
    const VelaString versionValueName_;
    const VelaString executableName_;
};

// Never destroyed: a client's own static destructors may still release handles at exit.
Table<ProxyObject>& Proxies() {
    static auto* table = new Table<ProxyObject>;
    return *table;
}
Table<ApplicationObject>& Applications() {
    static auto* table = new Table<ApplicationObject>;
    return *table;
}

// A cancel token handle: a reference to the token's state, which the calls carrying it share.
struct TokenObject {
    struct Unref {
        void operator()(Sdk::NamedPipes::CancelState* state) const noexcept { state->Release(); }
    };
    std::unique_ptr<Sdk::NamedPipes::CancelState, Unref> state{
        Sdk::NamedPipes::CancelState::Create()};
};
Table<TokenObject>& Tokens() {
    static auto* table = new Table<TokenObject>;
    return *table;
}

const char* const kBadApplication = "Invalid argument: not a live application handle.";
const char* const kBadProxy = "Invalid argument: not a live proxy handle.";
const char* const kNullData = "Invalid argument: data is null.";

const char* const kBadToken = "Invalid argument: not a live cancel token.";

vela_status Reply(const VelaString& reply, char** out) {
    *out = CopyOut(reply);
    return VELA_OK;
}

// A call's options as the connection takes them, holding a reference to the token's state for
// as long as the call needs it (the token may be destroyed meanwhile).
struct CallOptions {
    Sdk::NamedPipes::CancelRef token;
    unsigned timeoutMs = 0;
    Settings Get() const noexcept { return Settings{token.get(), timeoutMs}; }
};

// An options struct that starts with its size: a struct from an older header is shorter, and
// the fields it lacks keep their defaults; one from a newer header is longer, and the fields this
// library does not know must be zero, or the call would silently ignore what the caller asked.
template <class Options>
class SizedOptions {
public:
    explicit SizedOptions(const Options& options) : options_(options) {}
    // VELA_OK, or why the struct cannot be read.
    vela_status Check() const {
        if (options_.size < sizeof options_.size) {
            return BadArgument("Invalid argument: options.size is smaller than its own field.");
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(&options_);
        for (std::size_t at = sizeof(Options); at < options_.size; ++at) {
            if (bytes[at] != 0) {
                return BadArgument(
                    "Invalid argument: options hold fields this library does not know (they must "
                    "be zero).");
            }
        }
        return VELA_OK;
    }
    // Whether the caller's struct holds the field at `offset` of `length` bytes.
    bool Holds(std::size_t offset, std::size_t length) const {
        return offset + length <= options_.size;
    }

private:
    const Options& options_;
};

// Reads `options` (null: the defaults), by their size.
vela_status ReadOptions(const vela_call_options* options, CallOptions& read) {
    if (options == nullptr) {
        return VELA_OK;
    }
    const SizedOptions<vela_call_options> sized(*options);
    if (const vela_status status = sized.Check(); status != VELA_OK) {
        return status;
    }
    if (sized.Holds(offsetof(vela_call_options, timeout_ms), sizeof options->timeout_ms)) {
        read.timeoutMs = options->timeout_ms;
    }
    if (sized.Holds(offsetof(vela_call_options, cancel), sizeof options->cancel) &&
        options->cancel != nullptr) {
        if (!Tokens().With(IdOf(options->cancel), [&](TokenObject& token) {
                read.token = Sdk::NamedPipes::CancelRef(token.state.get());
            })) {
            return BadArgument(kBadToken);
        }
    }
    return VELA_OK;
}

enum class Method { Register, Execute, Deregister };

// One request on `object`; its reply in `reply` (none for a deregistration).
void Request(ProxyObject& object, Method method, const VelaString& data, const CallOptions& options,
             VelaString& reply) {
    switch (method) {
        case Method::Register:
            reply = object.Register(data, options.Get());
            return;
        case Method::Execute:
            reply = object.Execute(data, options.Get());
            return;
        case Method::Deregister:
            object.Deregister(data, options.Get());
            return;
    }
}

// A request call on the proxy `proxy` with `data`, its reply into `*reply` when the method has
// one.
vela_status RequestCall(vela_proxy* proxy, Method method, const char* data,
                        const vela_call_options* options, char** reply) {
    return Call([&] {
        if (method != Method::Deregister) {
            if (reply == nullptr) {
                return BadArgument("Invalid argument: reply is null.");
            }
            *reply = nullptr;
        }
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        if (data == nullptr) {
            return BadArgument(kNullData);
        }
        CallOptions read;
        if (const vela_status status = ReadOptions(options, read); status != VELA_OK) {
            return status;
        }
        VelaString answer;
        Request(*object, method, VelaString(data), read, answer);
        return method == Method::Deregister ? VELA_OK : Reply(answer, reply);
    });
}

// A call queued on a proxy's library thread; its completion is called exactly once, there.
class AsyncCall final : public Sdk::NamedPipes::CallQueue::Job {
public:
    AsyncCall(ProxyObject& object, Method method, const char* data, CallOptions options,
              vela_completion completion, void* user)
        : object_(object),
          method_(method),
          data_(data),
          options_(std::move(options)),
          completion_(completion),
          user_(user) {}

    // Not noexcept: a completion whose host ends the thread inside it (an interpreter shutting
    // down) unwinds through here, and the queue's thread ends with it.
    void Run(const Sdk::NamedPipes::CallQueue& queue) override {
        VelaString reply;
        vela_status status = VELA_ERROR_CANCELLED;
        if (queue.Closing()) {
            // Its proxy is being destroyed: the call is not made, and the proxy is not touched.
            Fail(status, ProxyError::TextOf(ProxyError::Reason::Cancelled));
        } else {
            status = Call([&] {
                Request(object_, method_, data_, options_, reply);
                return VELA_OK;
            });
            // A call that the destroy cut short was cancelled by it.
            if (status != VELA_OK && queue.Closing()) {
                status =
                    Fail(VELA_ERROR_CANCELLED, ProxyError::TextOf(ProxyError::Reason::Cancelled));
            }
        }
        const bool replied = status == VELA_OK && method_ != Method::Deregister;
        // The completion may destroy the proxy: nothing of it is touched afterwards.
        Sdk::Platform::FailureGuard([&] {
            completion_(user_, status, replied ? reply.c_str() : nullptr,
                        replied ? reply.length() : 0);
        });
    }

private:
    ProxyObject& object_;
    const Method method_;
    const VelaString data_;
    const CallOptions options_;
    const vela_completion completion_;
    void* const user_;
};

vela_status AsyncRequest(vela_proxy* proxy, Method method, const char* data,
                         const vela_call_options* options, vela_completion completion, void* user) {
    return Call([&] {
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        if (data == nullptr) {
            return BadArgument(kNullData);
        }
        if (completion == nullptr) {
            return BadArgument("Invalid argument: completion is null.");
        }
        CallOptions read;
        if (const vela_status status = ReadOptions(options, read); status != VELA_OK) {
            return status;
        }
        std::unique_ptr<AsyncCall> call(
            new AsyncCall(*object, method, data, std::move(read), completion, user));
        if (!object->Queue().Post(call.get())) {
            return Fail(VELA_ERROR_CANCELLED, "The proxy is being destroyed.");
        }
        call.release();
        return VELA_OK;
    });
}

using WhenFull = Corvane::Wexel::Vela::Client::Pipes::EventQueue::WhenFull;

// How vela_proxy_create_ex makes a proxy.
struct ProxySettings {
    int events = VELA_EVENTS_NONE;
    ProxyObject::QueueLimits limits{VELA_QUEUE_DEFAULT_MAX_EVENTS, VELA_QUEUE_DEFAULT_MAX_BYTES,
                                    WhenFull::kWait};
};

// Reads `options` (null: no events), by their size.
vela_status ReadProxyOptions(const vela_proxy_options* options, ProxySettings& read) {
    if (options == nullptr) {
        return VELA_OK;
    }
    const SizedOptions<vela_proxy_options> sized(*options);
    if (const vela_status status = sized.Check(); status != VELA_OK) {
        return status;
    }
#define VELA_HOLDS(field) sized.Holds(offsetof(vela_proxy_options, field), sizeof options->field)
    if (VELA_HOLDS(events)) {
        read.events = options->events;
    }
    if (read.events != VELA_EVENTS_NONE && read.events != VELA_EVENTS_ON_LISTENER &&
        read.events != VELA_EVENTS_QUEUED) {
        return BadArgument(
            "Invalid argument: options.events is not VELA_EVENTS_NONE, VELA_EVENTS_ON_LISTENER or "
            "VELA_EVENTS_QUEUED.");
    }
    if (VELA_HOLDS(queue_max_events) && options->queue_max_events != 0) {
        read.limits.maxEvents = options->queue_max_events;
    }
    if (VELA_HOLDS(queue_max_bytes) && options->queue_max_bytes != 0) {
        read.limits.maxBytes = options->queue_max_bytes;
    }
    if (VELA_HOLDS(queue_when_full)) {
        switch (options->queue_when_full) {
            case VELA_QUEUE_WAIT:
                break;
            case VELA_QUEUE_DROP_OLDEST:
                read.limits.whenFull = WhenFull::kDropOldest;
                break;
            default:
                return BadArgument(
                    "Invalid argument: options.queue_when_full is not VELA_QUEUE_WAIT or "
                    "VELA_QUEUE_DROP_OLDEST.");
        }
    }
#undef VELA_HOLDS
    return VELA_OK;
}

const char* const kNotQueued =
    "Invalid argument: the proxy's events are not queued (make it with VELA_EVENTS_QUEUED).";
const char* const kForkedQueue =
    "The proxy's event queue belongs to the process that made it, not to this forked child.";

// The object of `proxy`, a proxy with queued events; else why not.
vela_status FindQueued(vela_proxy* proxy, ProxyObject*& object) {
    object = Proxies().Find(IdOf(proxy));
    if (object == nullptr) {
        return BadArgument(kBadProxy);
    }
    return object->Queued() != nullptr ? VELA_OK : BadArgument(kNotQueued);
}

void StoreVersion(const Sdk::ApplicationVersion& version, int out[4]) {
    out[0] = version.GetMajorVersion();
    out[1] = version.GetMinorVersion();
    out[2] = version.GetBuild();
    out[3] = version.GetRevision();
}

// The application of `application`, or null.
ApplicationObject* FindApplication(const vela_application* application) {
    return Applications().Find(IdOf(application));
}

}  // namespace

extern "C" {

const char* vela_library_version(void) {
    return VELACORESDK_VERSION_STRING;
}

int vela_library_version_number(void) {
    return VELACORESDK_VERSION;
}

const char* vela_last_error(void) {
    return lastError;
}

void vela_string_free(char* text) {
    std::free(text);
}

vela_status vela_proxy_create(const char* pipe_name, int with_events, vela_proxy** proxy) {
    vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
    options.events = with_events != 0 ? VELA_EVENTS_ON_LISTENER : VELA_EVENTS_NONE;
    return vela_proxy_create_ex(pipe_name, &options, proxy);
}

vela_status vela_proxy_create_ex(const char* pipe_name, const vela_proxy_options* options,
                                 vela_proxy** proxy) {
    return Call([&] {
        if (proxy == nullptr) {
            return BadArgument("Invalid argument: proxy is null.");
        }
        *proxy = nullptr;
        if (pipe_name == nullptr || *pipe_name == '\0') {
            return BadArgument("Invalid argument: pipe_name is null or empty.");
        }
        ProxySettings settings;
        if (const vela_status status = ReadProxyOptions(options, settings); status != VELA_OK) {
            return status;
        }
        // A name that no pipe can have would only be searched for in vain.
        using Pipes = Corvane::Wexel::Vela::Communication::Pipes::Utils;
        const VelaString name(pipe_name);
        if (Pipes::PipeLocation(name).empty() ||
            (settings.events != VELA_EVENTS_NONE && Pipes::PipeLocation(name + "Event").empty())) {
            const std::string message =
                std::string("Invalid argument: pipe_name cannot name a pipe on this system: ") +
                Pipes::PipeNameRule().c_str() + ".";
            return BadArgument(message.c_str());
        }
        auto* made =
            new ProxyObject(pipe_name, settings.events != VELA_EVENTS_NONE,
                            settings.events == VELA_EVENTS_QUEUED ? &settings.limits : nullptr);
        made->id = Proxies().Add(made);
        *proxy = HandleOf<vela_proxy>(made->id);
        return VELA_OK;
    });
}

vela_status vela_proxy_destroy(vela_proxy* proxy) {
    return Call([&] {
        if (proxy == nullptr) {
            return VELA_OK;
        }
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        if (object->Events() != nullptr && object->Events()->DispatchingOnThisThread()) {
            return Fail(VELA_ERROR_WRONG_THREAD,
                        "A proxy cannot be destroyed from its own event callback.");
        }
        object = Proxies().Remove(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        object->Shutdown();
        delete object;
        return VELA_OK;
    });
}

vela_status vela_proxy_register(vela_proxy* proxy, const char* data, char** reply) {
    return RequestCall(proxy, Method::Register, data, nullptr, reply);
}

vela_status vela_proxy_execute(vela_proxy* proxy, const char* data, char** reply) {
    return RequestCall(proxy, Method::Execute, data, nullptr, reply);
}

vela_status vela_proxy_deregister(vela_proxy* proxy, const char* data) {
    return RequestCall(proxy, Method::Deregister, data, nullptr, nullptr);
}

vela_status vela_proxy_register_ex(vela_proxy* proxy, const char* data,
                                   const vela_call_options* options, char** reply) {
    return RequestCall(proxy, Method::Register, data, options, reply);
}

vela_status vela_proxy_execute_ex(vela_proxy* proxy, const char* data,
                                  const vela_call_options* options, char** reply) {
    return RequestCall(proxy, Method::Execute, data, options, reply);
}

vela_status vela_proxy_deregister_ex(vela_proxy* proxy, const char* data,
                                     const vela_call_options* options) {
    return RequestCall(proxy, Method::Deregister, data, options, nullptr);
}

vela_status vela_proxy_register_async(vela_proxy* proxy, const char* data,
                                      const vela_call_options* options, vela_completion completion,
                                      void* user) {
    return AsyncRequest(proxy, Method::Register, data, options, completion, user);
}

vela_status vela_proxy_execute_async(vela_proxy* proxy, const char* data,
                                     const vela_call_options* options, vela_completion completion,
                                     void* user) {
    return AsyncRequest(proxy, Method::Execute, data, options, completion, user);
}

vela_status vela_proxy_deregister_async(vela_proxy* proxy, const char* data,
                                        const vela_call_options* options,
                                        vela_completion completion, void* user) {
    return AsyncRequest(proxy, Method::Deregister, data, options, completion, user);
}

vela_status vela_proxy_set_request_timeout(vela_proxy* proxy, unsigned milliseconds) {
    return Call([&] {
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        object->SetTimeout(milliseconds);
        return VELA_OK;
    });
}

vela_status vela_proxy_set_spin(vela_proxy* proxy, unsigned microseconds) {
    return Call([&] {
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        if (microseconds > VELA_MAX_SPIN_US) {
            return BadArgument("Invalid argument: a spin is at most 1000000 microseconds.");
        }
        object->SetSpin(microseconds);
        return VELA_OK;
    });
}

vela_status vela_proxy_cancel(vela_proxy* proxy) {
    return Call([&] {
        // Under the table's lock, so that a destroy on another thread cannot take the proxy
        // while the cancel reaches it; the cancel itself never blocks.
        if (!Proxies().With(IdOf(proxy), [](ProxyObject& object) { object.Cancel(); })) {
            return BadArgument(kBadProxy);
        }
        return VELA_OK;
    });
}

vela_status vela_cancel_create(vela_cancel** cancel) {
    return Call([&] {
        if (cancel == nullptr) {
            return BadArgument("Invalid argument: cancel is null.");
        }
        *cancel = nullptr;
        *cancel = HandleOf<vela_cancel>(Tokens().Add(new TokenObject));
        return VELA_OK;
    });
}

vela_status vela_cancel_trigger(vela_cancel* cancel) {
    return Call([&] {
        // The trigger only marks the token and wakes its calls: it never blocks for long.
        if (!Tokens().With(IdOf(cancel), [](TokenObject& token) { token.state->Trigger(); })) {
            return BadArgument(kBadToken);
        }
        return VELA_OK;
    });
}

vela_status vela_cancel_destroy(vela_cancel* cancel) {
    return Call([&] {
        if (cancel == nullptr) {
            return VELA_OK;
        }
        TokenObject* token = Tokens().Remove(IdOf(cancel));
        if (token == nullptr) {
            return BadArgument(kBadToken);
        }
        delete token;
        return VELA_OK;
    });
}

vela_status vela_proxy_add_handler_ex(vela_proxy* proxy, const char* event_type,
                                      vela_event_callback callback, void* user,
                                      vela_release_callback release, vela_handler** handler) {
    return Call([&] {
        if (handler == nullptr) {
            return BadArgument("Invalid argument: handler is null.");
        }
        *handler = nullptr;
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        if (event_type == nullptr || callback == nullptr) {
            return BadArgument("Invalid argument: event_type or callback is null.");
        }
        auto* events = object->Events();
        if (events == nullptr) {
            return Fail(VELA_ERROR_NO_EVENT_CHANNEL,
                        "The proxy was made without the event channel.");
        }
        // Not released on a failure here: the caller keeps its data then.
        std::unique_ptr<Handler, void (*)(Handler*)> made(
            new Handler(event_type, callback, user, release),
            [](Handler* unused) { unused->Forget(); });
        const Id id = NewId();
        {
            std::lock_guard<std::mutex> lock(object->mutex);
            object->handlers.emplace(id, made.get());
        }
        // Not under the proxy's mutex: registration waits for an event under way, whose
        // callback may itself be adding or removing a handler.
        events->RegisterEventHandler(made.release());
        *handler = HandleOf<vela_handler>(id);
        return VELA_OK;
    });
}

vela_status vela_proxy_add_handler(vela_proxy* proxy, const char* event_type,
                                   vela_event_callback callback, void* user,
                                   vela_handler** handler) {
    return vela_proxy_add_handler_ex(proxy, event_type, callback, user, nullptr, handler);
}

vela_status vela_proxy_remove_handler(vela_proxy* proxy, vela_handler* handler) {
    return Call([&] {
        ProxyObject* object = Proxies().Find(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        Handler* removed = nullptr;
        {
            std::lock_guard<std::mutex> lock(object->mutex);
            const auto entry = object->handlers.find(IdOf(handler));
            if (entry == object->handlers.end()) {
                return BadArgument("Invalid argument: not a handler of this proxy.");
            }
            removed = entry->second;
            object->handlers.erase(entry);
        }
        // Once this returns, no dispatch calls the handler any more, the one under way on this
        // thread included; a dispatch on another thread has ended.
        object->Events()->DeRegisterEventHandler(removed);
        removed->Retire();
        return VELA_OK;
    });
}

vela_status vela_proxy_dispatch_events(vela_proxy* proxy, size_t max_events, unsigned timeout_ms,
                                       size_t* dispatched) {
    std::size_t count = 0;
    // Also when a failure ends the dispatch: the callbacks that ran did run.
    struct Report {
        const std::size_t& count;
        std::size_t* out;
        ~Report() {
            if (out != nullptr) {
                *out = count;
            }
        }
    } const report{count, dispatched};
    return Call([&] {
        ProxyObject* object = nullptr;
        if (const vela_status status = FindQueued(proxy, object); status != VELA_OK) {
            return status;
        }
        using Result = Corvane::Wexel::Vela::Client::Pipes::EventQueue::DispatchResult;
        switch (object->Events()->DispatchQueued(max_events, timeout_ms, count)) {
            case Result::kBusy:
                return Fail(VELA_ERROR_BUSY,
                            "Another dispatch of this proxy's events is under way; one at a time.");
            case Result::kOtherProcess:
                return Fail(VELA_ERROR_WRONG_THREAD, kForkedQueue);
            case Result::kDone:
                break;
        }
        return VELA_OK;
    });
}

vela_status vela_proxy_event_handle(vela_proxy* proxy, intptr_t* handle) {
    return Call([&] {
        if (handle == nullptr) {
            return BadArgument("Invalid argument: handle is null.");
        }
        ProxyObject* object = nullptr;
        if (const vela_status status = FindQueued(proxy, object); status != VELA_OK) {
            return status;
        }
        if (object->Queued()->OfAnotherProcess()) {
            return Fail(VELA_ERROR_WRONG_THREAD, kForkedQueue);
        }
        *handle = object->Queued()->Handle();
        return VELA_OK;
    });
}

vela_status vela_proxy_dropped_events(vela_proxy* proxy, uint64_t* dropped) {
    return Call([&] {
        if (dropped == nullptr) {
            return BadArgument("Invalid argument: dropped is null.");
        }
        ProxyObject* object = nullptr;
        if (const vela_status status = FindQueued(proxy, object); status != VELA_OK) {
            return status;
        }
        *dropped = object->Queued()->Dropped();
        return VELA_OK;
    });
}

vela_status vela_application_create(int registry_root, const char* key_path,
                                    const char* location_value_name, const char* version_value_name,
                                    const char* executable_name, vela_application** application) {
    return Call([&] {
        if (application == nullptr) {
            return BadArgument("Invalid argument: application is null.");
        }
        *application = nullptr;
        switch (registry_root) {
            case Utils::ClassesRoot:
            case Utils::CurrentUser:
            case Utils::LocalMachine:
            case Utils::Users:
            case Utils::CurrentConfig:
                break;
            default:
                return BadArgument("Invalid argument: registry_root is not a registry root.");
        }
        if (key_path == nullptr || location_value_name == nullptr ||
            version_value_name == nullptr || executable_name == nullptr) {
            return BadArgument("Invalid argument: a name is null.");
        }
        auto* made =
            new ApplicationObject(static_cast<Utils::RegistryKeyTypes>(registry_root), key_path,
                                  location_value_name, version_value_name, executable_name);
        *application = HandleOf<vela_application>(Applications().Add(made));
        return VELA_OK;
    });
}

void vela_application_destroy(vela_application* application) {
    // Returns no status, so it leaves the message of the last failed call as it was.
    Guarded([&] {
        delete Applications().Remove(IdOf(application));
        return VELA_OK;
    });
}

vela_status vela_application_location(const vela_application* application, char** location) {
    return Call([&] {
        if (location == nullptr) {
            return BadArgument("Invalid argument: location is null.");
        }
        *location = nullptr;
        const ApplicationObject* object = FindApplication(application);
        if (object == nullptr) {
            return BadArgument(kBadApplication);
        }
        *location = CopyOut(object->GetInstalledLocation());
        return VELA_OK;
    });
}

vela_status vela_application_version(const vela_application* application, int version[4]) {
    return Call([&] {
        const ApplicationObject* object = FindApplication(application);
        if (version == nullptr || object == nullptr) {
            return BadArgument(version == nullptr ? "Invalid argument: version is null."
                                                  : kBadApplication);
        }
        StoreVersion(object->GetInstalledVersion(), version);
        return VELA_OK;
    });
}

vela_status vela_application_is_installed(const vela_application* application, int* installed) {
    return Call([&] {
        const ApplicationObject* object = FindApplication(application);
        if (installed == nullptr || object == nullptr) {
            return BadArgument(installed == nullptr ? "Invalid argument: installed is null."
                                                    : kBadApplication);
        }
        *installed = object->IsInstalled() ? 1 : 0;
        return VELA_OK;
    });
}

vela_status vela_application_is_running(const vela_application* application, int* running) {
    return Call([&] {
        const ApplicationObject* object = FindApplication(application);
        if (running == nullptr || object == nullptr) {
            return BadArgument(running == nullptr ? "Invalid argument: running is null."
                                                  : kBadApplication);
        }
        *running = object->IsRunning() ? 1 : 0;
        return VELA_OK;
    });
}

vela_status vela_application_launch(const vela_application* application, const char* arguments,
                                    int* process_id) {
    return Call([&] {
        const ApplicationObject* object = FindApplication(application);
        if (process_id == nullptr || object == nullptr) {
            return BadArgument(process_id == nullptr ? "Invalid argument: process_id is null."
                                                     : kBadApplication);
        }
        *process_id = object->LaunchApplication(arguments);
        return VELA_OK;
    });
}

vela_status vela_version_parse(const char* text, int version[4]) {
    return Call([&] {
        if (text == nullptr || version == nullptr) {
            return BadArgument("Invalid argument: text or version is null.");
        }
        StoreVersion(Sdk::ApplicationVersion::Parse(text), version);
        return VELA_OK;
    });
}

}  // extern "C"
