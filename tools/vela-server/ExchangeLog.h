#ifndef VELA_SERVER_EXCHANGELOG_H
#define VELA_SERVER_EXCHANGELOG_H

#include <cstdio>
#include <mutex>
#include <string>

namespace vela_server {

// Writes one JSON line per exchange to standard output, whole and flushed, from any thread.
class ExchangeLog {
public:
    explicit ExchangeLog(std::FILE* out) : out_(out) {}

    // A request and its reply; `hasReply` false logs "reply": null (DeRegisterClient).
    void Request(int clientId, const std::string& method, const std::string& data,
                 const std::string& reply, bool hasReply);
    // A message on the request pipe that is no request envelope.
    void Malformed(int clientId, const std::string& message, const std::string& reply);
    // An event pushed to `clients` listeners.
    void Event(const std::string& type, const std::string& data, int clients);

private:
    void Write(const std::string& line);

    std::FILE* out_;
    std::mutex mutex_;
};

}  // namespace vela_server

#endif
