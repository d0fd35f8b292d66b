// Processor faults in client code that the SDK calls: contained like any other failure.

#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "support/fake/EventChannelProbe.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::BaseInstallableVelaWindowsApplication;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListenerImpl;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::EventChannelProbe;

namespace Registry = Corvane::Wexel::Vela::Registry;

volatile int* volatile nowhere = nullptr;

class Proxy : public BaseApplicationProxyWithEventListener {
public:
    Proxy() : BaseApplicationProxyWithEventListener("P") {}
};

// Logs "<name>:<data>" per event; a faulting handler writes through a null pointer after
// logging, on the events whose data is "fault".
class Handler : public IEventHandler {
public:
    Handler(std::vector<std::string>& log, std::string name, bool faults)
        : log_(log), name_(std::move(name)), faults_(faults) {}
    VelaString GetHandledEventType() override { return "T"; }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        log_.push_back(name_ + ":" + data.c_str());
        if (faults_ && std::string(data.c_str()) == "fault") {
            *nowhere = 1;
        }
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    bool faults_;
};

TEST(ProcessorFault, InAHandlerEndsOnlyThatEventAndReleasesTheLock) {
    fake::Get().Reset();
    fake::Get().onOpen = [](const std::string&) {
        return reinterpret_cast<void*>(std::uintptr_t{0x1234});
    };
    fake::Get().onRead = [](void*) { return VelaString("{\"client\": 1}"); };
    Proxy proxy;
    proxy.RegisterClient("{}");
    ASSERT_EQ(1u, fake::Get().listeners.size());
    auto* client =
        static_cast<BaseApplicationProxyWithEventListenerImpl*>(fake::Get().listeners[0].client);

    std::vector<std::string> log;
    Handler faulting(log, "faulting", true);
    Handler later(log, "later", false);
    proxy.RegisterEventHandler(&faulting);
    proxy.RegisterEventHandler(&later);

    client->OnEventReceived("T", "fault");
    EXPECT_EQ(std::vector<std::string>{"faulting:fault"}, log);
    EXPECT_TRUE(EventChannelProbe::LockIsFree(*client));

    log.clear();
    client->OnEventReceived("T", "next");
    EXPECT_EQ((std::vector<std::string>{"faulting:next", "later:next"}), log);
    // Registration still works, and so do C++ exceptions on this thread.
    proxy.DeRegisterEventHandler(&faulting);
    log.clear();
    client->OnEventReceived("T", "fault");
    EXPECT_EQ(std::vector<std::string>{"later:fault"}, log);
    EXPECT_THROW(throw std::runtime_error("still works"), std::runtime_error);
}

// A subclass whose fact `faulty` (6..10, by virtual slot; 0 for none) writes through a null
// pointer when asked.
class FaultyApp : public BaseInstallableVelaWindowsApplication {
public:
    explicit FaultyApp(int faulty) : faulty_(faulty) {}
    Registry::Utils::RegistryKeyTypes GetRegistryKeyType() const override {
        Fault(6);
        return Registry::Utils::LocalMachine;
    }
    const VelaString& GetRegistryKeyPath() const override { return Fault(7), key_; }
    const VelaString& GetInstallLocationValueName() const override { return Fault(8), location_; }
    const VelaString& GetVersionValueName() const override { return Fault(9), version_; }
    const VelaString& GetExecutableName() const override { return Fault(10), exe_; }

private:
    void Fault(int slot) const {
        if (slot == faulty_) {
            *nowhere = slot;
        }
    }
    int faulty_;
    VelaString key_ = "Software\\Vela";
    VelaString location_ = "InstallDir";
    VelaString version_ = "Version";
    VelaString exe_ = "server.exe";
};

TEST(ProcessorFault, InASubclassFactGivesTheNeutralResults) {
    struct Case {
        int faulty;
        const char* location;
        int major;  // Of the installed version; -1 for the default version.
        bool running;
        int launched;
    };
    const Case cases[] = {
        {0, "C:\\Vela", 5, true, 4242},   // No fault: every answer is real.
        {6, "", -1, true, -1},            // Root: neither registry value is read.
        {7, "", -1, true, -1},            // Key path: the same.
        {8, "", 5, true, -1},             // Location value name: no folder, no launch.
        {9, "C:\\Vela", -1, true, 4242},  // Version value name: the default version.
        {10, "C:\\Vela", 5, false, -1},   // Executable name: not running, no launch.
    };
    for (const Case& c : cases) {
        fake::Get().Reset();
        const int root = Registry::Utils::LocalMachine;
        fake::Get().registry[fake::Platform::Key(root, "Software\\Vela", "InstallDir")] =
            "C:\\Vela";
        fake::Get().registry[fake::Platform::Key(root, "Software\\Vela", "Version")] = "5.4.3.2";
        fake::Get().files.insert("C:\\Vela\\server.exe");
        fake::Get().processes = {"other.exe", "server.exe"};
        FaultyApp app(c.faulty);
        EXPECT_EQ(c.location, std::string(app.GetInstalledLocation().c_str())) << c.faulty;
        EXPECT_EQ(c.location[0] != '\0', app.IsInstalled()) << c.faulty;
        EXPECT_EQ(c.major, app.GetInstalledVersion().GetMajorVersion()) << c.faulty;
        EXPECT_EQ(c.running, app.IsRunning()) << c.faulty;
        EXPECT_EQ(c.launched, app.LaunchApplication("--x")) << c.faulty;
    }
}

}  // namespace
