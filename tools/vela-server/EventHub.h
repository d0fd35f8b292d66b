#ifndef VELA_SERVER_EVENTHUB_H
#define VELA_SERVER_EVENTHUB_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExchangeLog.h"

namespace vela_server {

using vela_tools::ExchangeLog;

// Serves the event pipe: accepts listeners and pushes each event to every one connected, or to
// the listeners of one client. A listener that has gone away is dropped at the first send that
// fails. With `lastRegistered`, a listener that connects belongs to the client it names then: the
// client that registered last (a client starts its listener once its registration is answered).
class EventHub {
public:
    // Throws std::runtime_error when the pipe cannot be served.
    EventHub(const std::string& eventPipeName, ExchangeLog& log,
             const std::atomic<int>* lastRegistered = nullptr);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Sends the event to every connected listener and logs it; returns how many got it. Safe
    // from any thread; after Stop() has returned it sends and logs nothing.
    int Push(const std::string& type, const std::string& data);

    // Sends the event to the listeners of `client`, and logs it. Until that client's first
    // listener has connected, the event waits for it.
    int PushTo(int client, const std::string& type, const std::string& data);

    // Waits until a listener has connected (true), Stop() was called or `timeout` passed.
    bool WaitForListener(std::chrono::milliseconds timeout);

    // Stops accepting, closes every listener and removes the pipe. Idempotent.
    void Stop();

private:
    struct Listener {
        void* handle;
        int client;
    };
    // Under sendMutex_: sends to the listeners of `client` (all for -1) and logs.
    int Send(const std::string& type, const std::string& data, int client);

    ExchangeLog& log_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    // Held for a whole push, so that each handle is written by one thread at a time. A listener
    // that stops reading can block a send for good; Stop() therefore wakes the sends through
    // the list, which has a lock of its own, before it waits for this one.
    std::mutex sendMutex_;
    std::mutex listMutex_;
    std::condition_variable changed_;
    std::vector<Listener> listeners_;
    const std::atomic<int>* lastRegistered_;
    std::set<int> listened_;  // the clients that have had a listener
    std::map<int, std::vector<std::pair<std::string, std::string>>> waiting_;
    bool everConnected_ = false;
    bool stopped_ = false;
};

}  // namespace vela_server

#endif
