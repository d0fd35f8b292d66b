/*
 * Filters the received events by type, writes each match to standard output as one flushed line,
 * and raises the stop signal at the limit, which ends the wait in Commands::Listen.
 */
#include "EventPrinter.h"

#include <cstdio>

#include "StopSignal.h"

namespace vela_cli {

EventPrinter::EventPrinter(std::set<std::string> types, long limit)
    : types_(std::move(types)), limit_(limit) {}

void EventPrinter::OnEventReceived(const Corvane::Wexel::Vela::Core::VelaString& eventType,
                                   const Corvane::Wexel::Vela::Core::VelaString& eventData) {
    const std::string type(eventType.c_str(), eventType.length());
    if (!types_.empty() && types_.count(type) == 0) {
        return;
    }
    if (limit_ > 0 && printed_.load() >= limit_) {
        return;
    }
    std::string line = type;
    line += ' ';
    line.append(eventData.c_str(), eventData.length());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // With a limit of 2, the second match raises the stop; matches that arrive before the listener
    // ends are dropped by the check above.
    if (limit_ > 0 && ++printed_ >= limit_) {
        vela_tools::StopSignal::Raise();
    }
}

}  // namespace vela_cli
