// The typical run of a VelaCoreSDK client, end to end:
//   1. ask whether the server application runs (and launch it from its install folder if not),
//   2. construct a proxy with an event listener and register event handlers,
//   3. register, execute a few requests and print the replies,
//   4. print the events that the server pushes meanwhile,
//   5. deregister and destroy the proxy.
//
// usage: vela-quickstart [PIPE [EVENTS [SECONDS]]]
//   PIPE     the server's request pipe name (default VelaDemo)
//   EVENTS   how many events to wait for before deregistering (default 3)
//   SECONDS  the longest wait for them (default 10)

#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Vela = Corvane::Wexel::Vela;
using Vela::Core::VelaString;
using Vela::SDK::Core::BaseInstallableVelaWindowsApplication;
using Vela::SDK::Core::Events::IEventHandler;
using Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;

// The installed server: where the registry keeps its folder and version, and its file name.
class VelaServerApplication : public BaseInstallableVelaWindowsApplication {
public:
    Vela::Registry::Utils::RegistryKeyTypes GetRegistryKeyType() const override {
        return Vela::Registry::Utils::CurrentUser;
    }
    const VelaString& GetRegistryKeyPath() const override { return key_; }
    const VelaString& GetInstallLocationValueName() const override { return location_; }
    const VelaString& GetVersionValueName() const override { return version_; }
    const VelaString& GetExecutableName() const override { return executable_; }

private:
    VelaString key_{"Software\\Corvane\\Vela Server"};
    VelaString location_{"InstallDir"};
    VelaString version_{"Version"};
    VelaString executable_{QUICKSTART_SERVER_EXECUTABLE};
};

// The client's proxy: the base does all the work, the subclass names the pipe.
class DemoProxy : public BaseApplicationProxyWithEventListener {
public:
    explicit DemoProxy(const char* pipeName) : BaseApplicationProxyWithEventListener(pipeName) {}
};

// Prints each event of one type. HandleEvent runs on the proxy's listener thread.
class PrintingHandler : public IEventHandler {
public:
    explicit PrintingHandler(const char* type) : type_(type) {}

    VelaString GetHandledEventType() override { return type_; }

    void HandleEvent(const VelaString& eventType, const VelaString& eventData) override {
        std::printf("event    %s %s\n", eventType.c_str(), eventData.c_str());
        std::fflush(stdout);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++received_;
        }
        changed_.notify_all();
    }

    // Waits until `count` events of this type have arrived, or the time is up.
    static bool WaitFor(int count, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [count] { return received_ >= count; });
    }

private:
    VelaString type_;
    static std::mutex mutex_;
    static std::condition_variable changed_;
    static int received_;
};

std::mutex PrintingHandler::mutex_;
std::condition_variable PrintingHandler::changed_;
int PrintingHandler::received_ = 0;

int main(int argc, char** argv) {
    const char* pipe = argc > 1 ? argv[1] : "VelaDemo";
    const int events = argc > 2 ? std::atoi(argv[2]) : 3;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

    // 1. Is the server running? If not, start it from its install folder.
    VelaServerApplication application;
    if (application.IsRunning()) {
        std::printf("server   %s is running\n", QUICKSTART_SERVER_EXECUTABLE);
    } else if (application.IsInstalled()) {
        const std::string arguments = std::string("--pipe ") + pipe;
        std::printf("server   not running; launching it from %s: process %d\n",
                    application.GetInstalledLocation().c_str(),
                    application.LaunchApplication(arguments.c_str()));
    } else {
        std::printf("server   not running and not installed; trying the pipe anyway\n");
    }

    // 2. A proxy with an event listener, and a handler for each event type we care about. The
    //    handlers must outlive their registration, so they live here, longer than the proxy.
    PrintingHandler status("status");
    PrintingHandler progress("progress");
    auto* proxy = new DemoProxy(pipe);
    proxy->RegisterEventHandler(&status);
    proxy->RegisterEventHandler(&progress);

    int exitStatus = 0;
    try {
        // 3. Register (this opens the pipe, waiting up to eleven seconds for a server), then
        //    send a few requests. Replies come back unchanged, as the server wrote them.
        std::printf("register %s\n", proxy->RegisterClient("{\"client\": \"quickstart\"}").c_str());
        const char* requests[] = {"{\"cmd\": \"ping\"}", "{\"cmd\": \"status\"}",
                                  "{\"cmd\": \"add\", \"args\": [2, 3]}"};
        for (const char* request : requests) {
            std::printf("execute  %s -> %s\n", request, proxy->Execute(request).c_str());
        }

        // 4. Events arrive on the listener thread while this thread waits.
        if (!PrintingHandler::WaitFor(events, std::chrono::seconds(seconds))) {
            std::printf("events   fewer than %d arrived within %d s\n", events, seconds);
        }

        // 5. Tell the server goodbye.
        proxy->DeRegisterClient("{\"client\": \"quickstart\"}");
        std::printf("deregistered\n");
    } catch (const std::runtime_error& error) {
        std::printf("error    %s\n", error.what());
        exitStatus = 1;
    }

    // Destroying the proxy closes the pipe and stops the listener: no handler runs after this.
    delete proxy;
    return exitStatus;
}
