// Processor faults in client code that the SDK calls: contained like any other failure.

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListenerImpl;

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
    bool lockFree = false;
    std::thread([&] {
        lockFree = client->handlersMutex.try_lock();
        if (lockFree) {
            client->handlersMutex.unlock();
        }
    }).join();
    EXPECT_TRUE(lockFree);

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

}  // namespace
