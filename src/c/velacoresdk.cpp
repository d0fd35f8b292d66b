// The C interface: each object behind a handle is a subclass of the public C++ class it stands
// for, so both interfaces share one behaviour. Every entry point runs inside the failure guard
// and turns the failure the classes throw into a status and the exception's own text.
//
// Handles are ids, not addresses: each kind has its own table, and an id is never given out
// twice, so a handle of another kind, a destroyed one, or a made-up one is refused even when
// memory has been reused.
#include <VelaCoreSDK/velacoresdk.h>

#include <VelaCore/Communication/Pipes/Utils.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <VelaCoreSDK/NamedPipes/ProxyError.h>

#include "sdk/FailureGuard.h"
#include "sdk/velastlallocator.h"

namespace Sdk = Corvane::Wexel::Vela::SDK::Core;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Registry::Utils;
using Sdk::NamedPipes::ProxyError;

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

// The proxy whose listener runs on this thread, while one of its callbacks runs, and the handler
// of that callback.
VELA_THREAD_LOCAL_NODEBUG thread_local Id dispatchingFor = 0;
VELA_THREAD_LOCAL_NODEBUG thread_local const void* runningHandler = nullptr;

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

// What a proxy handle stands for: the requests, and the handlers added to it.
class ProxyObject {
public:
    ProxyObject() = default;
    ProxyObject(const ProxyObject&) = delete;
    ProxyObject& operator=(const ProxyObject&) = delete;
    // Runs after the derived proxy's own base has stopped the listener: no callback is under
    // way, so the handlers can go.
    virtual ~ProxyObject();

    virtual Sdk::IApplicationProxy& Requests() = 0;
    // Null for a proxy without the event channel.
    virtual Sdk::IApplicationProxyWithEventListener* Events() = 0;
    virtual void SetTimeout(unsigned milliseconds) = 0;
    virtual void Cancel() = 0;

    Id id = 0;
    std::mutex mutex;  // Guards the two below.
    std::map<Id, Handler*, std::less<Id>, Sdk::velastlallocator<std::pair<const Id, Handler*>>>
        handlers;
    // Handlers removed from inside their own callback, which is still running.
    std::vector<Handler*, Sdk::velastlallocator<Handler*>> retired;
};

class Handler final : public Sdk::Events::IEventHandler {
public:
    Handler(Id proxy, const char* type, vela_event_callback function, void* context)
        : owner_(proxy), eventType_(type), callback_(function), user_(context) {}

    VelaString GetHandledEventType() override { return eventType_; }

    void HandleEvent(const VelaString& type, const VelaString& data) override {
        struct Running {
            Id proxy;
            const void* handler;
            ~Running() {
                dispatchingFor = proxy;
                runningHandler = handler;
            }
        } const previous{dispatchingFor, runningHandler};
        dispatchingFor = owner_;
        runningHandler = this;
        callback_(user_, type.c_str(), data.c_str());
    }

private:
    const Id owner_;
    const VelaString eventType_;
    const vela_event_callback callback_;
    void* const user_;
};

ProxyObject::~ProxyObject() {
    for (const auto& entry : handlers) {
        delete entry.second;
    }
    for (Handler* handler : retired) {
        delete handler;
    }
}

// ProxyObject comes first among the bases, so that it is destroyed after the pipe proxy.
class RequestProxy final : public ProxyObject, public Sdk::NamedPipes::BaseApplicationProxy {
public:
    explicit RequestProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
    Sdk::IApplicationProxy& Requests() override { return *this; }
    Sdk::IApplicationProxyWithEventListener* Events() override { return nullptr; }
    void SetTimeout(unsigned milliseconds) override { SetRequestTimeout(milliseconds); }
    void Cancel() override { BaseApplicationProxy::Cancel(); }
};

class EventProxy final : public ProxyObject,
                         public Sdk::NamedPipes::BaseApplicationProxyWithEventListener {
public:
    explicit EventProxy(const char* pipeName) : BaseApplicationProxyWithEventListener(pipeName) {}
    Sdk::IApplicationProxy& Requests() override { return *this; }
    Sdk::IApplicationProxyWithEventListener* Events() override { return this; }
    void SetTimeout(unsigned milliseconds) override { SetRequestTimeout(milliseconds); }
    void Cancel() override { BaseApplicationProxyWithEventListener::Cancel(); }
};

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

const char* const kBadApplication = "Invalid argument: not a live application handle.";
const char* const kBadProxy = "Invalid argument: not a live proxy handle.";
const char* const kNullData = "Invalid argument: data is null.";

vela_status Reply(const VelaString& reply, char** out) {
    *out = CopyOut(reply);
    return VELA_OK;
}

// A request call on the proxy `proxy` with `data`, its reply into `*reply` when `reply` is not
// null.
template <class Request>
vela_status RequestCall(vela_proxy* proxy, const char* data, char** reply, bool wantsReply,
                        Request&& request) {
    return Call([&] {
        if (wantsReply) {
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
        return request(object->Requests(), VelaString(data));
    });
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
    return Call([&] {
        if (proxy == nullptr) {
            return BadArgument("Invalid argument: proxy is null.");
        }
        *proxy = nullptr;
        if (pipe_name == nullptr || *pipe_name == '\0') {
            return BadArgument("Invalid argument: pipe_name is null or empty.");
        }
        // A name that no pipe can have would only be searched for in vain.
        using Pipes = Corvane::Wexel::Vela::Communication::Pipes::Utils;
        const VelaString name(pipe_name);
        if (Pipes::PipeLocation(name).empty() ||
            (with_events != 0 && Pipes::PipeLocation(name + "Event").empty())) {
            const std::string message =
                std::string("Invalid argument: pipe_name cannot name a pipe on this system: ") +
                Pipes::PipeNameRule().c_str() + ".";
            return BadArgument(message.c_str());
        }
        ProxyObject* made = nullptr;
        if (with_events != 0) {
            made = new EventProxy(pipe_name);
        } else {
            made = new RequestProxy(pipe_name);
        }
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
        if (dispatchingFor != 0 && dispatchingFor == IdOf(proxy)) {
            return Fail(VELA_ERROR_WRONG_THREAD,
                        "A proxy cannot be destroyed from its own event callback.");
        }
        ProxyObject* object = Proxies().Remove(IdOf(proxy));
        if (object == nullptr) {
            return BadArgument(kBadProxy);
        }
        delete object;
        return VELA_OK;
    });
}

vela_status vela_proxy_register(vela_proxy* proxy, const char* data, char** reply) {
    return RequestCall(proxy, data, reply, true,
                       [&](Sdk::IApplicationProxy& requests, const VelaString& text) {
                           return Reply(requests.RegisterClient(text), reply);
                       });
}

vela_status vela_proxy_execute(vela_proxy* proxy, const char* data, char** reply) {
    return RequestCall(proxy, data, reply, true,
                       [&](Sdk::IApplicationProxy& requests, const VelaString& text) {
                           return Reply(requests.Execute(text), reply);
                       });
}

vela_status vela_proxy_deregister(vela_proxy* proxy, const char* data) {
    return RequestCall(proxy, data, nullptr, false,
                       [](Sdk::IApplicationProxy& requests, const VelaString& text) {
                           requests.DeRegisterClient(text);
                           return VELA_OK;
                       });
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

vela_status vela_proxy_add_handler(vela_proxy* proxy, const char* event_type,
                                   vela_event_callback callback, void* user,
                                   vela_handler** handler) {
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
        Sdk::IApplicationProxyWithEventListener* events = object->Events();
        if (events == nullptr) {
            return Fail(VELA_ERROR_NO_EVENT_CHANNEL,
                        "The proxy was made without the event channel.");
        }
        Handler* made = new Handler(object->id, event_type, callback, user);
        const Id id = NewId();
        try {
            std::lock_guard<std::mutex> lock(object->mutex);
            object->handlers.emplace(id, made);
        } catch (...) {
            delete made;
            throw;
        }
        // Not under the proxy's mutex: registration waits for an event under way, whose
        // callback may itself be adding or removing a handler.
        events->RegisterEventHandler(made);
        *handler = HandleOf<vela_handler>(id);
        return VELA_OK;
    });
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
        // thread included.
        object->Events()->DeRegisterEventHandler(removed);
        if (runningHandler != removed) {
            delete removed;
            return VELA_OK;
        }
        try {
            std::lock_guard<std::mutex> lock(object->mutex);
            object->retired.push_back(removed);
        } catch (const std::bad_alloc&) {
            // Kept, not freed: its own callback is still running.
        }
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
