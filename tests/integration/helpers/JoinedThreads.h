#ifndef VELA_TEST_HELPERS_JOINEDTHREADS_H
#define VELA_TEST_HELPERS_JOINEDTHREADS_H

// The helpers' per-connection threads, joined and never detached: with mingw-w64's thread
// library a detached thread that ends while another is being created can take the new thread
// with it (it never runs), and the client it was to serve waits forever.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vela_helpers {

class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    // Threads still running at exit are left to the process's end.
    ~JoinedThreads() {
        for (Entry& entry : entries_) {
            entry.thread.detach();
        }
    }

    // Runs `work` on a new thread, first joining those that have ended.
    template <typename Work>
    void Start(Work work) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        entries_.push_back({std::thread([work = std::move(work), done]() mutable {
                                work();
                                done->store(true);
                            }),
                            done});
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

}  // namespace vela_helpers

#endif
