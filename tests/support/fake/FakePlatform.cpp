/*
 * Holds the state that the fake backends share: hooks that script results and records of what was
 * called. Reset() must run before the first pipe operation, because the hooks for opening, sending
 * and reading start out empty and get their defaults only there.
 */
#include "support/fake/FakePlatform.h"

namespace fake {

Platform& Platform::Get() {
    static Platform platform;
    return platform;
}

void Platform::Reset() {
    // Recursive, so a hook that runs under this mutex can still call Log() or Calls() on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    log.clear();
    onOpen = [](const std::string&) -> void* { return nullptr; };
    onSend = [](void*, const std::string&) { return true; };
    onRead = [](void*) { return VelaString(); };
    onShutdown = nullptr;
    openFailure = Outcome::kNotFound;
    readFailure = Outcome::kFailed;
    sent.clear();
    closed.clear();
    pauses.clear();
    pausesLast = false;
    listeners.clear();
    onListenerCreate = nullptr;
    onListenerStart = nullptr;
    registry.clear();
    onRegistry = nullptr;
    pathSeparator = "\\";
    files.clear();
    processes.clear();
    onGetRunningProcesses = nullptr;
    onLaunch = [](const std::string&, const std::string&, const std::string&) { return 4242; };
}

std::vector<std::string> Platform::Calls(const std::string& prefix) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::string> found;
    for (const std::string& line : log) {
        // Compares only the start of the line: "Pause" finds both "Pause 1000" and "Pause
        // elapsed".
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

void Platform::Log(std::string line) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    log.push_back(std::move(line));
}

std::string Platform::Key(int root, const std::string& path, const std::string& name) {
    return std::to_string(root) + "|" + path + "|" + name;
}

}  // namespace fake
