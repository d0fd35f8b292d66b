#ifndef VELA_SERVER_EVENTSCRIPT_H
#define VELA_SERVER_EVENTSCRIPT_H

#include <string>
#include <utility>
#include <vector>

namespace vela_server {

// Events to push, read from an events file (format in docs/tools.md): one event a line,
//
//     DELAY_MS TYPE DATA
//
// where DELAY_MS is the wait in milliseconds before the event (counted from the previous one),
// TYPE one word and DATA the rest of the line, raw.
class EventScript {
public:
    struct Event {
        long delayMs;
        std::string type;
        std::string data;
    };

    bool Load(const std::string& path, std::string& error);
    bool Parse(const std::string& text, const std::string& origin, std::string& error);

    const std::vector<Event>& Events() const { return events_; }
    void Add(Event event) { events_.push_back(std::move(event)); }

    // Splits a "TYPE DATA" line (standard input's form); false when it has no type.
    static bool SplitEventLine(const std::string& line, std::string& type, std::string& data);

private:
    std::vector<Event> events_;
};

}  // namespace vela_server

#endif
