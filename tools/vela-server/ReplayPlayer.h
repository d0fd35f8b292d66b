#ifndef VELA_SERVER_REPLAYPLAYER_H
#define VELA_SERVER_REPLAYPLAYER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "EventHub.h"
#include "Replay.h"

namespace vela_server {

// Pushes the recorded events of each client that registers with a replaying server, each at its
// offset from that registration (or at once), to that client's listeners, from a thread of its
// own.
class ReplayPlayer {
public:
    explicit ReplayPlayer(bool now) : now_(now) {}
    ~ReplayPlayer();
    ReplayPlayer(const ReplayPlayer&) = delete;
    ReplayPlayer& operator=(const ReplayPlayer&) = delete;

    // The client `client` registered now and gets `pushes`: they are due from now on.
    void Schedule(int client, const std::vector<Replay::Push>& pushes);

    // Starts pushing what is due to `hub`, which must outlive Stop().
    void Play(EventHub& hub);

    // Pushes nothing more and joins the thread. Idempotent.
    void Stop();

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        long long order;  // pushes due at once keep the order of the recording
        int client;
        std::string type;
        std::string data;
        bool operator>(const Due& other) const {
            return at != other.at ? at > other.at : order > other.order;
        }
    };
    void Run();

    EventHub* hub_ = nullptr;
    bool now_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
    long long scheduled_ = 0;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace vela_server

#endif
