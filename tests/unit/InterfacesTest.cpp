// Client objects deleted through the SDK's interfaces: the client's destructor runs and the
// memory goes back through AllocatableObject's operators (and so through the memory manager).

#include <VelaCoreSDK/Events/EventArgs.h>
#include <VelaCoreSDK/Events/IEventHandler.h>
#include <VelaCoreSDK/IApplicationProxy.h>
#include <VelaCoreSDK/IApplicationProxyWithEventListener.h>
#include <VelaCoreSDK/IInstallableApplication.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "support/RecordingMemoryManager.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
namespace Sdk = Corvane::Wexel::Vela::SDK::Core;

// Creates client-side subclasses of the SDK's interfaces, deletes them through base pointers and
// checks both the destructor and the memory records. The subclasses are stubs whose destructors
// add to this shared counter, which must go back to zero before each case. A
// RecordingMemoryManager made for the case records what is allocated and released. The static
// assertions settle at compile time which copies, moves and virtual destructors clients can rely
// on.
int destroyed = 0;

class ClientProxy : public Sdk::IApplicationProxy {
public:
    ~ClientProxy() override { ++destroyed; }
    VelaString Execute(const VelaString&) override { return {}; }
    VelaString RegisterClient(const VelaString&) override { return {}; }
    void DeRegisterClient(const VelaString&) override {}
};

// Reaches IApplicationProxy through the listener interface, so the test can delete it through a
// base two levels up.
class ClientEventProxy : public Sdk::IApplicationProxyWithEventListener {
public:
    ~ClientEventProxy() override { ++destroyed; }
    VelaString Execute(const VelaString&) override { return {}; }
    VelaString RegisterClient(const VelaString&) override { return {}; }
    void DeRegisterClient(const VelaString&) override {}
    void RegisterEventHandler(Sdk::Events::IEventHandler*) override {}
    void DeRegisterEventHandler(Sdk::Events::IEventHandler*) override {}
};

class ClientApplication : public Sdk::IInstallableApplication {
public:
    ~ClientApplication() override { ++destroyed; }
    bool IsInstalled() const override { return false; }
    VelaString GetInstalledLocation() const override { return {}; }
    Sdk::ApplicationVersion GetInstalledVersion() const override { return {}; }
    bool IsRunning() const override { return false; }
    int LaunchApplication(const VelaString&) const override { return -1; }
};

// Unlike the other stubs it owns a string, so its deletion must release more than the object's own
// block.
class ClientHandler : public Sdk::Events::IEventHandler {
public:
    ~ClientHandler() override { ++destroyed; }
    VelaString GetHandledEventType() override { return "T"; }
    void HandleEvent(const VelaString&, const VelaString&) override {}
    VelaString kept{"state"};  // A member that allocates too, released by the client's destructor.
};

// The special members that clients may use: only event handlers copy; the event arguments have no
// default constructor.
static_assert(!std::is_copy_constructible_v<ClientProxy> &&
              !std::is_copy_assignable_v<ClientProxy>);
static_assert(!std::is_copy_constructible_v<ClientEventProxy>);
// The client classes declare no copy operations themselves, so the ban has to come from the
// interface they derive from.
static_assert(!std::is_copy_constructible_v<ClientApplication> &&
              !std::is_copy_assignable_v<ClientApplication>);
// Holds just as long as both the interface and the VelaString member can be copied, since
// ClientHandler relies on the implicit copy operations.
static_assert(std::is_copy_constructible_v<ClientHandler> &&
              std::is_copy_assignable_v<ClientHandler>);
// Moves that cannot throw let standard containers such as std::vector move these objects when they
// grow, instead of copying them.
static_assert(!std::is_default_constructible_v<Sdk::Events::EventArgs> &&
              std::is_nothrow_move_constructible_v<Sdk::Events::EventArgs> &&
              std::is_nothrow_move_assignable_v<Sdk::Events::EventArgs> &&
              std::is_copy_assignable_v<Sdk::Events::EventArgs>);
// The virtual destructors make deletion through an interface pointer valid. EventArgs has none, so
// an object of a class derived from it must not be deleted through an EventArgs pointer.
static_assert(std::has_virtual_destructor_v<Sdk::IApplicationProxy> &&
              std::has_virtual_destructor_v<Sdk::Events::IEventHandler> &&
              !std::has_virtual_destructor_v<Sdk::Events::EventArgs>);

TEST(Interfaces, DeletingThroughAnInterfaceRunsTheDestructorAndReleasesThroughTheManager) {
    struct Case {
        const char* name;
        // Creation and deletion share one function, so both happen while the case's manager
        // exists.
        std::function<void()> createAndDelete;
    } cases[] = {
        {"IApplicationProxy",
         [] {
             Sdk::IApplicationProxy* object = new ClientProxy;
             delete object;
         }},
        {"IApplicationProxyWithEventListener",
         [] {
             Sdk::IApplicationProxy* object = new ClientEventProxy;
             delete object;
         }},
        {"IInstallableApplication",
         [] {
             Sdk::IInstallableApplication* object = new ClientApplication;
             delete object;
         }},
        {"IEventHandler",
         [] {
             Sdk::Events::IEventHandler* object = new ClientHandler;
             delete object;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        destroyed = 0;
        // Has to exist before the object is created, and is new for each case so that its records
        // start empty.
        vela_test::RecordingMemoryManager manager;
        c.createAndDelete();
        EXPECT_EQ(1, destroyed);
        const auto names = manager.TypeNames();
        ASSERT_FALSE(names.empty());
        // The object's own block comes first, because a new expression obtains memory before it
        // runs the constructor; allocations by members such as the handler's string follow.
        EXPECT_EQ("Corvane::Wexel::Vela::Core::AllocatableObject", names.front());
        EXPECT_TRUE(manager.Live().empty());
        // Compares counts rather than expecting one release, since the number of allocations
        // differs between the cases.
        EXPECT_EQ(names.size(), manager.Released().size());
    }
}

}  // namespace
