#ifndef VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H
#define VELASDK_NAMEDPIPES_BASEAPPLICATIONPROXYIMPL_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

// The one object that holds the request pipe to the server. Not thread-safe: calls on one
// connection must not overlap.
//
// The handle means no pipe when it is null or all bits set; any other value is an open pipe.
class BaseApplicationProxyImpl : public Vela::Core::AllocatableObject {
public:
    // Keeps the name; opens nothing.
    explicit BaseApplicationProxyImpl(const char* pipeName);
    // Closes the pipe, whatever its state, without sending anything; never throws.
    virtual ~BaseApplicationProxyImpl();
    BaseApplicationProxyImpl(const BaseApplicationProxyImpl&) = delete;
    BaseApplicationProxyImpl& operator=(const BaseApplicationProxyImpl&) = delete;

    // Sends an Execute request on the open pipe and returns the reply.
    virtual Vela::Core::VelaString Execute(const char* data);
    // Opens the pipe (up to 11 attempts, a 1000 ms pause after each failed one), sends the
    // registration and returns the reply (empty when the send failed).
    virtual Vela::Core::VelaString RegisterClient(const char* data);
    // Sends a deregistration on the open pipe, reads nothing and closes the pipe.
    virtual void DeRegisterClient(const char* data);

    // The connection an owner holds, which answers like one whose pipe is not open when the
    // owner could not create it (null): throws "BaseProxy: Pipe is not initialized".
    static BaseApplicationProxyImpl& Of(BaseApplicationProxyImpl* connection);

    // The request envelope: {"method": "<method>","data": <data>}, nothing escaped.
    Vela::Core::VelaString BuildMessage(const Vela::Core::VelaString& method,
                                        const Vela::Core::VelaString& data) const;

private:
    void* pipeHandle_;
    Vela::Core::VelaString pipeName_;
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
