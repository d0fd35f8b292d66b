// The C interface: each handle is a subclass of the public C++ class it stands for, so both
// interfaces share one behaviour. Every entry point runs inside the failure guard and turns
// what the classes throw into a status and the exception's own text.
#include <VelaCoreSDK/velacoresdk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include <VelaCoreSDK/ApplicationVersion.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include "sdk/FailureGuard.h"
#include "sdk/velastlallocator.h"

namespace Sdk = Corvane::Wexel::Vela::SDK::Core;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Registry::Utils;

// clang's CodeView record of an emulated thread-local variable (Windows, mingw runtime) names a
// symbol that only exists with native thread-local storage, and the link fails: such variables
// carry no debug information there.
#if defined(__clang__) && defined(_WIN32) && defined(__GNUC__)
#define VELA_THREAD_LOCAL_NODEBUG __attribute__((nodebug))
#else
#define VELA_THREAD_LOCAL_NODEBUG
#endif

namespace {

// The message of the last failed call, per thread. A fixed buffer: recording a failure must not
// itself need memory.
VELA_THREAD_LOCAL_NODEBUG thread_local char lastError[256];

// The proxy whose listener runs on this thread, while one of its callbacks runs.
VELA_THREAD_LOCAL_NODEBUG thread_local const vela_proxy* dispatchingFor = nullptr;

vela_status Fail(vela_status status, const char* message) noexcept {
    std::strncpy(lastError, message, sizeof lastError - 1);
    lastError[sizeof lastError - 1] = '\0';
    return status;
}

// The classes report their failures as std::runtime_error with fixed texts.
vela_status StatusOf(const char* message) noexcept {
    static const struct {
        const char* text;
        vela_status status;
    } known[] = {
        {"Running instance of the server not found.", VELA_ERROR_SERVER_NOT_FOUND},
        {"Failed to communicate with the server.", VELA_ERROR_COMMUNICATION},
        {"BaseProxy: Pipe is not initialized", VELA_ERROR_NOT_REGISTERED},
        {"BaseProxy: Pipe is already initialized", VELA_ERROR_ALREADY_REGISTERED},
    };
    for (const auto& entry : known) {
        if (std::strcmp(message, entry.text) == 0) {
            return entry.status;
        }
    }
    return VELA_ERROR_FAILED;
}

template <class Body>
vela_status Call(Body&& body) noexcept {
    lastError[0] = '\0';
    vela_status status = VELA_ERROR_FAILED;
    const bool completed = Sdk::Platform::FailureGuard([&] {
        try {
            status = body();
        } catch (const std::invalid_argument& error) {
            status = Fail(VELA_ERROR_INVALID_VERSION, error.what());
        } catch (const std::out_of_range& error) {
            status = Fail(VELA_ERROR_VERSION_OUT_OF_RANGE, error.what());
        } catch (const std::bad_alloc&) {
            status = Fail(VELA_ERROR_OUT_OF_MEMORY, "Out of memory.");
        } catch (const std::exception& error) {
            status = Fail(StatusOf(error.what()), error.what());
        } catch (...) {
            status = Fail(VELA_ERROR_FAILED, "Unknown failure inside the library.");
        }
    });
    if (!completed) {
        status = Fail(VELA_ERROR_FAILED, "A fault inside the library was contained.");
    }
    return status;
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

// The handles alive now, so that a destroyed or made-up handle gives a status, not a crash.
class LiveHandles {
public:
    void Add(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.insert(handle);
    }
    bool Remove(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.erase(handle) != 0;
    }
    bool Contains(const void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.count(handle) != 0;
    }

private:
    std::mutex mutex_;
    std::set<const void*, std::less<const void*>, Sdk::velastlallocator<const void*>> handles_;
};

// Never destroyed: a client's own static destructors may still release handles at exit.
LiveHandles& Live() {
    static LiveHandles* live = new LiveHandles;
    return *live;
}

// Gives the caller a new handle once the live set knows it; freed when it cannot be recorded.
template <class Handle>
vela_status HandOut(Handle* made, Handle** out) {
    try {
        Live().Add(made);
    } catch (...) {
        delete made;
        throw;
    }
    *out = made;
    return VELA_OK;
}

}  // namespace

struct vela_handler final : Sdk::Events::IEventHandler {
    vela_handler(const vela_proxy* proxy, const char* type, vela_event_callback function,
                 void* context)
        : owner(proxy), eventType(type), callback(function), user(context) {}

    VelaString GetHandledEventType() override { return eventType; }

    void HandleEvent(const VelaString& type, const VelaString& data) override {
        if (removed.load()) {
            return;
        }
        struct Dispatching {
            const vela_proxy* previous;
            ~Dispatching() { dispatchingFor = previous; }
        } scope{dispatchingFor};
        dispatchingFor = owner;
        callback(user, type.c_str(), data.c_str());
    }

    const vela_proxy* const owner;
    const VelaString eventType;
    const vela_event_callback callback;
    void* const user;
    // Set before the deregistration, so that an event already under way on the listener's own
    // thread skips a handler removed by an earlier callback.
    std::atomic<bool> removed{false};
};

struct vela_proxy {
    vela_proxy() = default;
    vela_proxy(const vela_proxy&) = delete;
    vela_proxy& operator=(const vela_proxy&) = delete;

    // Runs after the derived proxy's own base has stopped the listener: no callback is under
    // way, so the handlers can go.
    virtual ~vela_proxy() {
        for (vela_handler* handler : handlers) {
            delete handler;
        }
        for (vela_handler* handler : retired) {
            delete handler;
        }
    }

    virtual Sdk::IApplicationProxy& Requests() = 0;
    // Null for a proxy without the event channel.
    virtual Sdk::IApplicationProxyWithEventListener* Events() = 0;
    virtual void SetTimeout(unsigned milliseconds) = 0;

    std::mutex mutex;
    std::vector<vela_handler*, Sdk::velastlallocator<vela_handler*>> handlers;
    // Handlers removed on the listener's own thread: the event under way may still hold them.
    std::vector<vela_handler*, Sdk::velastlallocator<vela_handler*>> retired;
};

namespace {

// vela_proxy comes first among the bases, so that it is destroyed after the pipe proxy.
class RequestProxy final : public vela_proxy, public Sdk::NamedPipes::BaseApplicationProxy {
public:
    explicit RequestProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
    Sdk::IApplicationProxy& Requests() override { return *this; }
    Sdk::IApplicationProxyWithEventListener* Events() override { return nullptr; }
    void SetTimeout(unsigned milliseconds) override { SetRequestTimeout(milliseconds); }
};

class EventProxy final : public vela_proxy,
                         public Sdk::NamedPipes::BaseApplicationProxyWithEventListener {
public:
    explicit EventProxy(const char* pipeName) : BaseApplicationProxyWithEventListener(pipeName) {}
    Sdk::IApplicationProxy& Requests() override { return *this; }
    Sdk::IApplicationProxyWithEventListener* Events() override { return this; }
    void SetTimeout(unsigned milliseconds) override { SetRequestTimeout(milliseconds); }
};

bool IsLive(const vela_proxy* proxy) {
    return proxy != nullptr && Live().Contains(proxy);
}

vela_status Reply(const VelaString& reply, char** out) {
    *out = CopyOut(reply);
    return VELA_OK;
}

}  // namespace

struct vela_application final : Sdk::BaseInstallableVelaWindowsApplication {
    vela_application(Utils::RegistryKeyTypes registryRoot, const char* key, const char* location,
                     const char* version, const char* executable)
        : root(registryRoot),
          keyPath(key),
          locationValueName(location),
          versionValueName(version),
          executableName(executable) {}

    Utils::RegistryKeyTypes GetRegistryKeyType() const override { return root; }
    const VelaString& GetRegistryKeyPath() const override { return keyPath; }
    const VelaString& GetInstallLocationValueName() const override { return locationValueName; }
    const VelaString& GetVersionValueName() const override { return versionValueName; }
    const VelaString& GetExecutableName() const override { return executableName; }

    const Utils::RegistryKeyTypes root;
    const VelaString keyPath;
    const VelaString locationValueName;
    const VelaString versionValueName;
    const VelaString executableName;
};

namespace {

bool IsLive(const vela_application* application) {
    return application != nullptr && Live().Contains(application);
}

const char* const kBadApplication = "Invalid argument: not a live application handle.";
const char* const kBadProxy = "Invalid argument: not a live proxy handle.";

void StoreVersion(const Sdk::ApplicationVersion& version, int out[4]) {
    out[0] = version.GetMajorVersion();
    out[1] = version.GetMinorVersion();
    out[2] = version.GetBuild();
    out[3] = version.GetRevision();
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
        vela_proxy* made = nullptr;
        if (with_events != 0) {
            made = new EventProxy(pipe_name);
        } else {
            made = new RequestProxy(pipe_name);
        }
        return HandOut(made, proxy);
    });
}

vela_status vela_proxy_destroy(vela_proxy* proxy) {
    return Call([&] {
        if (proxy == nullptr) {
            return VELA_OK;
        }
        if (dispatchingFor == proxy) {
            return Fail(VELA_ERROR_WRONG_THREAD,
                        "A proxy cannot be destroyed from its own event callback.");
        }
        if (!Live().Remove(proxy)) {
            return BadArgument(kBadProxy);
        }
        delete proxy;
        return VELA_OK;
    });
}

vela_status vela_proxy_register(vela_proxy* proxy, const char* data, char** reply) {
    return Call([&] {
        if (reply == nullptr) {
            return BadArgument("Invalid argument: reply is null.");
        }
        *reply = nullptr;
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        return Reply(proxy->Requests().RegisterClient(data), reply);
    });
}

vela_status vela_proxy_execute(vela_proxy* proxy, const char* data, char** reply) {
    return Call([&] {
        if (reply == nullptr) {
            return BadArgument("Invalid argument: reply is null.");
        }
        *reply = nullptr;
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        return Reply(proxy->Requests().Execute(data), reply);
    });
}

vela_status vela_proxy_deregister(vela_proxy* proxy, const char* data) {
    return Call([&] {
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        proxy->Requests().DeRegisterClient(data);
        return VELA_OK;
    });
}

vela_status vela_proxy_set_request_timeout(vela_proxy* proxy, unsigned milliseconds) {
    return Call([&] {
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        proxy->SetTimeout(milliseconds);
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
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        if (event_type == nullptr || callback == nullptr) {
            return BadArgument("Invalid argument: event_type or callback is null.");
        }
        Sdk::IApplicationProxyWithEventListener* events = proxy->Events();
        if (events == nullptr) {
            return Fail(VELA_ERROR_NO_EVENT_CHANNEL,
                        "The proxy was made without the event channel.");
        }
        vela_handler* made = new vela_handler(proxy, event_type, callback, user);
        try {
            std::lock_guard<std::mutex> lock(proxy->mutex);
            proxy->handlers.push_back(made);
        } catch (...) {
            delete made;
            throw;
        }
        // Not under the proxy's mutex: registration waits for an event under way, whose
        // callback may itself be adding or removing a handler.
        events->RegisterEventHandler(made);
        *handler = made;
        return VELA_OK;
    });
}

vela_status vela_proxy_remove_handler(vela_proxy* proxy, vela_handler* handler) {
    return Call([&] {
        if (!IsLive(proxy)) {
            return BadArgument(kBadProxy);
        }
        {
            std::lock_guard<std::mutex> lock(proxy->mutex);
            auto& handlers = proxy->handlers;
            const auto entry = std::find(handlers.begin(), handlers.end(), handler);
            if (handler == nullptr || entry == handlers.end()) {
                return BadArgument("Invalid argument: not a handler of this proxy.");
            }
            handlers.erase(entry);
        }
        handler->removed.store(true);
        proxy->Events()->DeRegisterEventHandler(handler);
        if (dispatchingFor != proxy) {
            delete handler;
            return VELA_OK;
        }
        try {
            std::lock_guard<std::mutex> lock(proxy->mutex);
            proxy->retired.push_back(handler);
        } catch (const std::bad_alloc&) {
            // Kept, not freed: the event under way may still reach it.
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
        vela_application* made =
            new vela_application(static_cast<Utils::RegistryKeyTypes>(registry_root), key_path,
                                 location_value_name, version_value_name, executable_name);
        return HandOut(made, application);
    });
}

void vela_application_destroy(vela_application* application) {
    Call([&] {
        if (application != nullptr && Live().Remove(application)) {
            delete application;
        }
        return VELA_OK;
    });
}

vela_status vela_application_location(const vela_application* application, char** location) {
    return Call([&] {
        if (location == nullptr) {
            return BadArgument("Invalid argument: location is null.");
        }
        *location = nullptr;
        if (!IsLive(application)) {
            return BadArgument(kBadApplication);
        }
        *location = CopyOut(application->GetInstalledLocation());
        return VELA_OK;
    });
}

vela_status vela_application_version(const vela_application* application, int version[4]) {
    return Call([&] {
        if (version == nullptr || !IsLive(application)) {
            return BadArgument(version == nullptr ? "Invalid argument: version is null."
                                                  : kBadApplication);
        }
        StoreVersion(application->GetInstalledVersion(), version);
        return VELA_OK;
    });
}

vela_status vela_application_is_installed(const vela_application* application, int* installed) {
    return Call([&] {
        if (installed == nullptr || !IsLive(application)) {
            return BadArgument(installed == nullptr ? "Invalid argument: installed is null."
                                                    : kBadApplication);
        }
        *installed = application->IsInstalled() ? 1 : 0;
        return VELA_OK;
    });
}

vela_status vela_application_is_running(const vela_application* application, int* running) {
    return Call([&] {
        if (running == nullptr || !IsLive(application)) {
            return BadArgument(running == nullptr ? "Invalid argument: running is null."
                                                  : kBadApplication);
        }
        *running = application->IsRunning() ? 1 : 0;
        return VELA_OK;
    });
}

vela_status vela_application_launch(const vela_application* application, const char* arguments,
                                    int* process_id) {
    return Call([&] {
        if (process_id == nullptr || !IsLive(application)) {
            return BadArgument(process_id == nullptr ? "Invalid argument: process_id is null."
                                                     : kBadApplication);
        }
        *process_id = application->LaunchApplication(arguments);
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
