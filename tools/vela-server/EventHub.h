#ifndef VELA_SERVER_EVENTHUB_H
#define VELA_SERVER_EVENTHUB_H

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExchangeLog.h"

namespace vela_server {

// Serves the event pipe: accepts listeners and pushes each event to every one connected. A
// listener that has gone away is dropped at the first send that fails.
class EventHub {
public:
    // Throws std::runtime_error when the pipe cannot be served.
    EventHub(const std::string& eventPipeName, ExchangeLog& log);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Sends the event to every connected listener and logs it; returns how many got it. Safe
    // from any thread; after Stop() has returned it sends and logs nothing.
    int Push(const std::string& type, const std::string& data);

    // Waits until a listener has connected (true), Stop() was called or `timeout` passed.
    bool WaitForListener(std::chrono::milliseconds timeout);

    // Stops accepting, closes every listener and removes the pipe. Idempotent.
    void Stop();

private:
    ExchangeLog& log_;
    std::unique_ptr<Corvane::Wexel::Vela::Communication::Pipes::PipeServer> server_;
    std::thread acceptor_;
    // Held for a whole push, so that each handle is written by one thread at a time. A listener
    // that stops reading can block a send for good; Stop() therefore wakes the sends through
    // the list, which has a lock of its own, before it waits for this one.
    std::mutex sendMutex_;
    std::mutex listMutex_;
    std::condition_variable changed_;
    std::vector<void*> listeners_;
    bool everConnected_ = false;
    bool stopped_ = false;
};

}  // namespace vela_server

#endif
