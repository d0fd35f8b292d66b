#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/Backend.h"
#include "common/Trace.h"
#include "posix/Handle.h"
#include "posix/Pipe.h"

namespace Corvane::Wexel::Vela::Backend {

struct PipeWatch {
    PipeWatch() = default;
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;
    ~PipeWatch() { CloseReadySignal(wake); }

    Posix::UniqueFd notices;      // The inotify instance.
    ReadySignal* wake = nullptr;  // Ready once WakeWatch was called.
    std::string directory;        // The pipe's directory, and the socket's name in it.
    std::string fileName;
    std::string parent;  // The directory above, and the pipe directory's name in it.
    std::string directoryName;
    int directoryWatch = -1;
    int parentWatch = -1;  // Set only while the pipe's directory cannot be watched.
    pid_t owner = getpid();
};

namespace {

constexpr std::uint32_t kDirectoryEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

std::string Before(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

std::string After(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Watches the pipe's directory, or the directory above while it is missing. True when the
// directory itself is watched now and was not before: what it holds may have changed unseen.
bool Arm(PipeWatch& watch) {
    if (watch.directoryWatch >= 0) {
        return false;
    }
    watch.directoryWatch =
        inotify_add_watch(watch.notices.get(), watch.directory.c_str(), kDirectoryEvents);
    if (watch.directoryWatch >= 0) {
        if (watch.parentWatch >= 0) {
            inotify_rm_watch(watch.notices.get(), watch.parentWatch);
            watch.parentWatch = -1;
        }
        return true;
    }
    if (watch.parentWatch < 0) {
        watch.parentWatch =
            inotify_add_watch(watch.notices.get(), watch.parent.c_str(), kParentEvents);
    }
    return false;
}

// Reads every notice waiting; true when one may concern the pipe.
bool ReadNotices(PipeWatch& watch) {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        const ssize_t got = read(watch.notices.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return changed;  // EAGAIN once drained; an error leaves the wait to the deadline.
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event notice;
            std::memcpy(&notice, buffer + at, sizeof notice);
            const char* name = buffer + at + sizeof notice;
            at += static_cast<ssize_t>(sizeof notice + notice.len);
            if (notice.mask & IN_Q_OVERFLOW) {
                changed = true;  // Notices were lost: any of them may have been the pipe's.
            } else if (notice.wd == watch.directoryWatch) {
                if (notice.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // The directory went: watched again (or its parent) on the next wait.
                    watch.directoryWatch = -1;
                    changed = true;
                } else if (notice.len == 0 || watch.fileName == name) {
                    changed = true;  // The directory's own change (its mode), or the pipe.
                }
            } else if (notice.wd == watch.parentWatch && notice.len != 0 &&
                       watch.directoryName == name) {
                changed = true;
            }
        }
    }
}

}  // namespace

PipeWatch* WatchPipe(const Core::VelaString& name) noexcept {
    try {
        std::string path;
        if (!Posix::PipePath(name, path)) {
            return nullptr;
        }
        auto* watch = new (std::nothrow) PipeWatch;
        if (watch == nullptr) {
            return nullptr;
        }
        watch->notices.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        watch->wake = NewReadySignal();
        watch->directory = Before(path);
        watch->fileName = After(path);
        watch->parent = Before(watch->directory);
        watch->directoryName = After(watch->directory);
        if (watch->notices && watch->wake != nullptr) {
            Arm(*watch);
            if (watch->directoryWatch >= 0 || watch->parentWatch >= 0) {
                return watch;
            }
        }
        VELA_TRACE_LINE("cannot watch %s for the event pipe to appear (%s): trying it less often",
                        watch->directory.c_str(), std::strerror(errno));
        delete watch;
        return nullptr;
    } catch (...) {
        return nullptr;  // No memory for the paths.
    }
}

WatchResult AwaitPipe(PipeWatch& watch, Deadline deadline) {
    if (Arm(watch)) {
        return WatchResult::kChanged;
    }
    for (;;) {
        int timeout = -1;
        if (deadline != kNoDeadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return WatchResult::kTimedOut;
            }
            // Rounded up, so that a wait never ends just short of the deadline and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd watched[2] = {{static_cast<int>(ReadyHandle(*watch.wake)), POLLIN, 0},
                             {watch.notices.get(), POLLIN, 0}};
        // Unwatched (the directory and the one above both missing): only the wake-up and the
        // deadline end the wait.
        const nfds_t count = watch.directoryWatch >= 0 || watch.parentWatch >= 0 ? 2 : 1;
        const int ready = poll(watched, count, timeout);
        if (ready < 0 && errno != EINTR) {
            VELA_TRACE_LINE("waiting for the event pipe in %s: %s", watch.directory.c_str(),
                            std::strerror(errno));
            return WatchResult::kFailed;
        }
        if (ready <= 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            return WatchResult::kWoken;
        }
        if (watched[1].revents != 0 && ReadNotices(watch)) {
            return WatchResult::kChanged;
        }
    }
}

void WakeWatch(PipeWatch& watch) noexcept {
    if (watch.owner != getpid()) {
        return;
    }
    SetReady(*watch.wake);
}

void CloseWatch(PipeWatch* watch) noexcept {
    delete watch;
}

}  // namespace Corvane::Wexel::Vela::Backend
