#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>

#include <atomic>
#include <mutex>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The one object that holds the request pipe to the server. Calls on one connection are taken
// one at a time, so that a reply always reaches the call whose request it answers; the
// destructor wakes a call in progress on another thread and waits for it to leave.
//
// The handle means no pipe when it is null or all bits set; any other value is an open pipe.
class BaseApplicationProxyImpl : public Vela::Core::AllocatableObject {
public:
    // Keeps the name; opens nothing.
    explicit BaseApplicationProxyImpl(const char* pipeName);
    // Closes the pipe, whatever its state, without sending anything; never throws. A call in
    // progress on another thread is woken (it fails as a failed exchange) and left first.
    virtual ~BaseApplicationProxyImpl();
    BaseApplicationProxyImpl(const BaseApplicationProxyImpl&) = delete;
    BaseApplicationProxyImpl& operator=(const BaseApplicationProxyImpl&) = delete;

    // Sends an Execute request on the open pipe and returns the reply.
    virtual Vela::Core::VelaString Execute(const char* data);
    // Opens the pipe (up to 11 attempts, a 1000 ms pause after each failed one), sends the
    // registration and returns the reply. When the send fails or the reply cannot be read, the
    // pipe is closed and forgotten (a retry may succeed) and the call throws.
    virtual Vela::Core::VelaString RegisterClient(const char* data);
    // Sends a deregistration on the open pipe, reads nothing and closes the pipe.
    virtual void DeRegisterClient(const char* data);

    // The deadline of each later exchange (the send and the whole reply), in milliseconds; 0
    // waits as long as the server takes. Starts from VELA_REQUEST_TIMEOUT_MS. Any thread.
    void SetRequestTimeout(unsigned milliseconds) noexcept;

    // The connection an owner holds, which answers like one whose pipe is not open when the
    // owner could not create it (null): throws "BaseProxy: Pipe is not initialized".
    static BaseApplicationProxyImpl& Of(BaseApplicationProxyImpl* connection);

    // The request envelope: {"method": "<method>","data": <data>}, nothing escaped.
    Vela::Core::VelaString BuildMessage(const Vela::Core::VelaString& method,
                                        const Vela::Core::VelaString& data) const;

private:
    // Sets the pipe's deadline for the exchange about to start; called with callMutex_ held.
    void BeginExchange();
    // Closes the pipe and forgets it; called with callMutex_ held.
    void Forget();

    void* pipeHandle_;
    Vela::Core::VelaString pipeName_;
    std::atomic<unsigned> timeoutMs_;
    bool deadlineSet_ = false;  // Whether the open pipe carries a deadline.
    // Held across each call. Taken before handleMutex_ where both are.
    std::mutex callMutex_;
    // Guards pipeHandle_ changes against the destructor's wake-up.
    std::mutex handleMutex_;
    std::atomic<bool> closing_{false};
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
