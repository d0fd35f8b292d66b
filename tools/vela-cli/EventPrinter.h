#ifndef VELA_CLI_EVENTPRINTER_H
#define VELA_CLI_EVENTPRINTER_H

#include <VelaCore/Client/Pipes/IEventClient.h>

#include <atomic>
#include <set>
#include <string>

namespace vela_cli {

// Prints each event of the chosen types (all when none is chosen) as one "TYPE DATA" line, and
// asks the program to stop once `limit` events are printed (0: no limit). Runs on the listener
// thread.
class EventPrinter : public Corvane::Wexel::Vela::Client::Pipes::IEventClient {
public:
    EventPrinter(std::set<std::string> types, long limit);

    void OnEventReceived(const Corvane::Wexel::Vela::Core::VelaString& eventType,
                         const Corvane::Wexel::Vela::Core::VelaString& eventData) override;

private:
    std::set<std::string> types_;
    long limit_;
    std::atomic<long> printed_{0};
};

}  // namespace vela_cli

#endif
