#ifndef VELA_SERVER_RECORDING_H
#define VELA_SERVER_RECORDING_H

#include <cstddef>
#include <string>
#include <vector>

namespace vela_server {

// A recorded session: the lines of an exchange log (the recording of vela-cli tap, or the log of
// vela-server itself), one JSON object a line, in the order they were written.
class Recording {
public:
    struct Exchange {
        int client = 0;
        bool envelope = true;  // false: a message that is no request ("method": null)
        std::string method;
        std::string data;  // the request's data; for a message that is no request, all of it
        bool hasReply = false;
        std::string reply;
        long long timeMs = 0;  // milliseconds since the epoch
        int line = 0;
    };
    struct Event {
        int client = 0;  // the client whose listener got it; 0 where the line names none
        std::string type;
        std::string data;
        long long timeMs = 0;
        int line = 0;
    };

    // The largest recording read.
    static constexpr std::size_t kMaxBytes = 1024u * 1024 * 1024;

    // Reads `path`. On failure returns false with `error` naming the file and line.
    bool Load(const std::string& path, std::string& error);
    // Parses the lines of `text`; `origin` names the source in error messages.
    bool Parse(const std::string& text, const std::string& origin, std::string& error);

    const std::vector<Exchange>& Exchanges() const { return exchanges_; }
    const std::vector<Event>& Events() const { return events_; }

    // "2026-01-31T12:00:00.123Z" (UTC, the milliseconds optional) as milliseconds since the
    // epoch; false for any other form.
    static bool ParseTime(const std::string& text, long long& ms);

private:
    std::vector<Exchange> exchanges_;
    std::vector<Event> events_;
};

}  // namespace vela_server

#endif
