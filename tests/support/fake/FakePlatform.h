#ifndef VELA_TESTS_FAKEPLATFORM_H
#define VELA_TESTS_FAKEPLATFORM_H

// A scriptable, recording stand-in for libvelacore's system operations, linked into the unit
// tests in place of the real backends. The value types (VelaString, MemoryManager,
// AllocatableObject) are the real ones.
//
// Every call is appended to `log` in order, as one line ("OpenPipe Name", "Pause 1000", ...);
// the `on...` hooks script the results. Reset() restores the defaults: no pipe opens, sends
// succeed, reads return "", no registry values, no files, no processes, launches return 4242.

#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/Thread.h>
#include <VelaCore/Core/VelaString.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fake {

using Corvane::Wexel::Vela::Core::VelaString;

struct ListenerRecord {
    std::string pipeName;
    Corvane::Wexel::Vela::Client::Pipes::IEventClient* client = nullptr;
    const Corvane::Wexel::Vela::Core::Thread* thread = nullptr;
    int starts = 0;
    int cancels = 0;
    int joins = 0;
    bool deleted = false;
};

struct Platform {
    static Platform& Get();
    void Reset();
    // The log lines that start with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const;
    void Log(std::string line);

    mutable std::recursive_mutex mutex;  // Guards everything below against listener threads.
    std::vector<std::string> log;

    // Pipes. Handles are whatever onOpen returns; the fake never dereferences them.
    std::function<void*(const std::string& name)> onOpen;
    std::function<bool(void* handle, const std::string& message)> onSend;
    std::function<VelaString(void* handle)> onRead;
    std::function<void(void* handle)> onShutdown;  // After ShutdownPipe is logged.
    // What Open reports when onOpen gives no pipe, and Read when onRead throws.
    using Outcome = Corvane::Wexel::Vela::Communication::Pipes::Utils::Outcome;
    Outcome openFailure = Outcome::kNotFound;
    Outcome readFailure = Outcome::kFailed;
    std::vector<std::string> sent;  // Every message passed to SendMessageW.
    // PipeLocation: "fake:<name>", or empty for a name that holds '/' or is empty.
    std::vector<void*> closed;  // Every handle passed to ClosePipe.

    // The pause of the registration loop. It returns at once as if it had passed; with
    // `pausesLast`, it lasts until it is cut short, or 10 s, after which "Pause elapsed" is logged.
    std::vector<unsigned> pauses;
    bool pausesLast = false;

    // Event listeners, in order of creation; `onListenerStart` may throw to make Start() fail,
    // `onListenerCreate` to make the constructor fail.
    std::vector<ListenerRecord> listeners;
    std::function<void()> onListenerCreate;
    std::function<void()> onListenerStart;

    // Registry values keyed by Key(root, path, name); `onRegistry` (if set) decides instead.
    static std::string Key(int root, const std::string& path, const std::string& name);
    std::map<std::string, std::string> registry;
    std::function<bool(int root, const std::string& path, const std::string& name,
                       VelaString& value)>
        onRegistry;

    // File system and processes.
    std::string pathSeparator = "\\";
    std::set<std::string> files;
    std::vector<std::string> processes;
    std::function<void()> onGetRunningProcesses;  // May throw.
    std::function<int(const std::string& path, const std::string& name,
                      const std::string& arguments)>
        onLaunch;
};

inline Platform& Get() {
    return Platform::Get();
}

}  // namespace fake

#endif
