// Threads and listeners that record what is done to them and never run: tests deliver events by
// calling the recorded client's OnEventReceived themselves.

#include <VelaCore/Client/Pipes/EventListener.h>
#include <VelaCore/Client/Pipes/EventQueue.h>
#include <VelaCore/Core/Thread.h>

#include <atomic>
#include <string>

#include "support/fake/FakePlatform.h"

namespace Corvane::Wexel::Vela::Core {

// Atomic because IsCancelled reads the flag without taking the fake's mutex.
struct Thread::State {
    std::atomic<bool> cancelled{false};
};

namespace {
// Gives null for a thread that is not a recorded listener. Deleted records are skipped because a
// new listener may get the address of an old one. The pointer goes into a vector that grows with
// each new listener, so callers use it only while they hold the fake's mutex.
fake::ListenerRecord* Find(const Thread* thread) {
    for (auto& record : fake::Get().listeners) {
        if (record.thread == thread && !record.deleted) {
            return &record;
        }
    }
    return nullptr;
}
}  // namespace

Thread::Thread() : state_(new State) {}
Thread::~Thread() {
    delete state_;
}

void Thread::Start() {
    auto& fake = fake::Get();
    std::lock_guard<std::recursive_mutex> lock(fake.mutex);
    fake.Log("Thread::Start");
    if (auto* record = Find(this)) {
        ++record->starts;
    }
    // Runs after the start is logged and counted, so a Start() that the hook makes fail still
    // shows in `starts`.
    if (fake.onListenerStart) {
        fake.onListenerStart();
    }
}

void Thread::Cancel() {
    auto& fake = fake::Get();
    std::lock_guard<std::recursive_mutex> lock(fake.mutex);
    fake.Log("Thread::Cancel");
    state_->cancelled = true;
    if (auto* record = Find(this)) {
        ++record->cancels;
    }
    PerformCancel();
}

void Thread::Join() {
    auto& fake = fake::Get();
    // Returns without waiting, since Start() launched nothing that could be joined.
    std::lock_guard<std::recursive_mutex> lock(fake.mutex);
    fake.Log("Thread::Join");
    if (auto* record = Find(this)) {
        ++record->joins;
    }
}

bool Thread::IsCancelled() const noexcept {
    return state_->cancelled;
}

void Thread::PerformCancel() {}

}  // namespace Corvane::Wexel::Vela::Core

namespace Corvane::Wexel::Vela::Client::Pipes {

// Empty, but defined so that the destructor can delete the pointer, which stays null.
struct EventListener::State {};

EventListener::EventListener(const Core::VelaString& pipeName, IEventClient* client)
    : state_(nullptr) {
    auto& fake = fake::Get();
    std::lock_guard<std::recursive_mutex> lock(fake.mutex);
    // Comes before the log line and the record, so a constructor that the hook makes fail leaves
    // neither behind.
    if (fake.onListenerCreate) {
        fake.onListenerCreate();
    }
    std::string name(pipeName.c_str(), pipeName.length());
    fake.Log("EventListener " + name);
    fake::ListenerRecord record;
    record.pipeName = name;
    record.client = client;
    record.thread = this;
    // Appended and never erased by the destructor, so positions in the list keep the order of
    // creation and the counts can be read after the listener is gone.
    fake.listeners.push_back(record);
}

// The queue is the listener's client as any other: the fake's tests hand it events one at a time.
EventListener::EventListener(const Core::VelaString& pipeName, EventQueue* queue)
    : EventListener(pipeName, static_cast<IEventClient*>(queue)) {}

EventListener::~EventListener() {
    auto& fake = fake::Get();
    std::lock_guard<std::recursive_mutex> lock(fake.mutex);
    fake.Log("~EventListener");
    delete state_;
    for (auto& record : fake.listeners) {
        if (record.thread == this && !record.deleted) {
            // Marks the record instead of removing it; from here on Find() passes over it, so the
            // base destructor that runs next has no live record.
            record.deleted = true;
            break;
        }
    }
}

void EventListener::Run() {}
void EventListener::PerformCancel() {}

}  // namespace Corvane::Wexel::Vela::Client::Pipes
