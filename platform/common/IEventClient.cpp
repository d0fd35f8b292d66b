/*
 * Defines the event client interface's default constructor and destructor out of line.
 */
#include <VelaCore/Client/Pipes/IEventClient.h>

namespace Corvane::Wexel::Vela::Client::Pipes {

IEventClient::IEventClient() = default;
IEventClient::~IEventClient() = default;

}  // namespace Corvane::Wexel::Vela::Client::Pipes
