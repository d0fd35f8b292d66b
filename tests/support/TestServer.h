#ifndef VELA_TESTS_TESTSERVER_H
#define VELA_TESTS_TESTSERVER_H

// In-process servers for the integration tests, on the platform's pipe server.

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela_test {

// Serves a request pipe: one thread per client; each message goes to `answer`, which returns
// false for "send no reply". By default RegisterClient gets {"client": N}, Execute gets its data
// back, and DeRegisterClient nothing.
class TestServer {
public:
    using Answer =
        std::function<bool(const std::string& method, const std::string& data, std::string& reply)>;
    explicit TestServer(const std::string& pipeName, Answer answer = nullptr);
    ~TestServer();  // Stops accepting, wakes and joins every client thread.

    const std::string& Name() const { return name_; }
    // Every request received, in order of arrival (method + " " + data).
    std::vector<std::string> Requests();
    int Connections() const { return connections_.load(); }

private:
    void Serve(void* handle);

    std::string name_;
    Answer answer_;
    Corvane::Wexel::Vela::Communication::Pipes::PipeServer server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> clients_;
    std::vector<void*> handles_;
    std::vector<std::string> requests_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
};

// A request server that answers RegisterClient with {"registered": true} and Execute with its
// data, except an Execute of "hold", which it never answers.
class HeldServer {
public:
    explicit HeldServer(const std::string& pipeName);
    std::vector<std::string> Requests() { return server_.Requests(); }
    // Waits (scaled timeout) until `count` held requests have arrived, so that the client is
    // known to wait for a reply.
    bool WaitForHeldRequests(int count);

private:
    TestServer server_;
};

// Serves an event pipe: accepts listeners and sends each pushed event to every one connected.
class TestEventServer {
public:
    explicit TestEventServer(const std::string& eventPipeName);
    ~TestEventServer();

    int Listeners();
    // Waits (scaled timeout) until at least `count` listeners are connected.
    bool WaitForListeners(int count);
    // Sends {"event": "<type>","data": <data>} to every connected listener; returns how many
    // got it.
    int Push(const std::string& type, const std::string& data);
    // Sends an arbitrary message (malformed events).
    int PushRaw(const std::string& message);
    // Closes every listener's connection (they reconnect).
    void DropListeners();

private:
    Corvane::Wexel::Vela::Communication::Pipes::PipeServer server_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<void*> listeners_;
};

// Waits until a server answers on `pipeName` (connects and closes again).
bool WaitForPipe(const std::string& pipeName);

}  // namespace vela_test

#endif
