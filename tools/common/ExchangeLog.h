#ifndef VELA_TOOLS_EXCHANGELOG_H
#define VELA_TOOLS_EXCHANGELOG_H

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vela_tools {

// Writes one JSON line per exchange or event (the format in docs/tools.md), whole and flushed,
// from any thread: vela-server's log on its standard output, and the recording of vela-cli tap.
class ExchangeLog {
public:
    explicit ExchangeLog(std::FILE* out) : out_(out) {}

    // A request and its reply; `hasReply` false logs "reply": null (DeRegisterClient, or a
    // request whose server went away before it answered). A `replyMs` of 0 or more adds the
    // time the reply took, in milliseconds.
    void Request(int clientId, std::string_view method, std::string_view data,
                 std::string_view reply, bool hasReply, double replyMs = -1);
    // A message on the request pipe that is no request envelope, and its reply.
    void Malformed(int clientId, std::string_view message, std::string_view reply,
                   bool hasReply = true, double replyMs = -1);
    // An event delivered to `clients` listeners. A `listenerOf` above 0 adds the client that the
    // listener belongs to.
    void Event(std::string_view type, std::string_view data, int clients, int listenerOf = 0);
    // A message on the event pipe that is no event message.
    void MalformedEvent(std::string_view message, int clients, int listenerOf = 0);

private:
    // `method` and `type` are JSON already (quoted, or null).
    void Exchange(int clientId, const std::string& method, std::string_view data,
                  std::string_view reply, bool hasReply, double replyMs);
    void Pushed(const std::string& type, std::string_view data, int clients, int listenerOf);
    // Writes `line`, which ends in its line feed, and flushes it.
    void Write(const std::string& line);

    std::FILE* out_;
    std::mutex mutex_;
};

}  // namespace vela_tools

#endif
