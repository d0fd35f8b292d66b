/*
 * Formats each exchange as one JSON object and writes it as a line of its own. The public methods
 * build the complete line first and then pass it to Write, where one mutex orders the callers.
 */
#include "ExchangeLog.h"

#include "Json.h"

namespace vela_server {

using vela_tools::Json;

void ExchangeLog::Request(int clientId, const std::string& method, const std::string& data,
                          const std::string& reply, bool hasReply) {
    Write("{\"time\": " + Json::Quote(Json::Now()) + ", \"client\": " + std::to_string(clientId) +
          ", \"method\": " + Json::Quote(method) + ", \"data\": " + Json::Quote(data) +
          ", \"reply\": " + (hasReply ? Json::Quote(reply) : std::string("null")) + "}");
}

void ExchangeLog::Malformed(int clientId, const std::string& message, const std::string& reply) {
    Write("{\"time\": " + Json::Quote(Json::Now()) + ", \"client\": " + std::to_string(clientId) +
          ", \"method\": null, \"data\": " + Json::Quote(message) +
          ", \"reply\": " + Json::Quote(reply) + "}");
}

void ExchangeLog::Event(const std::string& type, const std::string& data, int clients) {
    Write("{\"time\": " + Json::Quote(Json::Now()) + ", \"event\": " + Json::Quote(type) +
          ", \"data\": " + Json::Quote(data) + ", \"clients\": " + std::to_string(clients) + "}");
}

void ExchangeLog::Write(const std::string& line) {
    // The lock covers the text, the newline and the flush; without it another thread's line could
    // land between a text and its newline. The flush lets a program that follows the output see
    // the line at once.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace vela_server
