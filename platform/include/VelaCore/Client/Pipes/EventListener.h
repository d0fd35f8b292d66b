#ifndef VELACORE_CLIENT_PIPES_EVENTLISTENER_H
#define VELACORE_CLIENT_PIPES_EVENTLISTENER_H

#include <VelaCore/Client/Pipes/IEventClient.h>
#include <VelaCore/Core/Thread.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

// Listens on an event pipe and hands each event to its client.
//
// Once started, the listener connects to the pipe, decodes every message of the form
// {"event": "<type>","data": <data>} and calls client->OnEventReceived on its own thread, one
// event at a time. A message of any other form is dropped. When the server closes the pipe the
// listener connects again. While the server is away it sleeps: a few quick attempts (about a
// second), then, where the pipe's directory can be watched (Linux), an attempt as soon as the pipe
// appears and one every 10 s; elsewhere attempts that back off from 100 ms to one every 10 s.
// Connections begin at least 100 ms apart. Cancel() interrupts a connect, a wait or a read at once;
// after Join() has returned no further call reaches the client, and the listener may be deleted.
// The client must outlive the listener's thread.
class EventQueue;

class VELACORE_API EventListener : public Core::Thread {
public:
    EventListener(const Core::VelaString& pipeName, IEventClient* client);
    // Only reads the events into `queue`, handing over at once those that arrived together.
    EventListener(const Core::VelaString& pipeName, EventQueue* queue);
    // Cancels and joins a thread that is still running.
    ~EventListener() override;

protected:
    void Run() override;
    void PerformCancel() override;

private:
    struct State;
    State* state_;
};

}  // namespace Corvane::Wexel::Vela::Client::Pipes

#endif
