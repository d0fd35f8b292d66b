#include "ReplayPlayer.h"

namespace vela_server {

void ReplayPlayer::Play(EventHub& hub) {
    hub_ = &hub;
    thread_ = std::thread([this] { Run(); });
}

ReplayPlayer::~ReplayPlayer() {
    Stop();
}

void ReplayPlayer::Schedule(int client, const std::vector<Replay::Push>& pushes) {
    const auto registered = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Replay::Push& push : pushes) {
        const auto offset =
            now_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(push.offsetMs);
        due_.push({registered + offset, scheduled_++, client, push.type, push.data});
    }
    changed_.notify_all();
}

void ReplayPlayer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_) {
            return;
        }
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto at = due_.top().at;
        if (std::chrono::steady_clock::now() < at) {
            changed_.wait_until(lock, at);
            continue;
        }
        const Due next = due_.top();
        due_.pop();
        lock.unlock();
        hub_->PushTo(next.client, next.type, next.data);
        lock.lock();
    }
}

void ReplayPlayer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vela_server
