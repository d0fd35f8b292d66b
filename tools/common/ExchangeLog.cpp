#include "ExchangeLog.h"

#include "Json.h"

namespace vela_tools {

namespace {

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

}  // namespace

void ExchangeLog::Request(int clientId, const std::string& method, const std::string& data,
                          const std::string& reply, bool hasReply, double replyMs) {
    Exchange(clientId, Json::Quote(method), data, reply, hasReply, replyMs);
}

void ExchangeLog::Malformed(int clientId, const std::string& message, const std::string& reply,
                            bool hasReply, double replyMs) {
    Exchange(clientId, "null", message, reply, hasReply, replyMs);
}

void ExchangeLog::Event(const std::string& type, const std::string& data, int clients,
                        int listenerOf) {
    Pushed(Json::Quote(type), data, clients, listenerOf);
}

void ExchangeLog::MalformedEvent(const std::string& message, int clients, int listenerOf) {
    Pushed("null", message, clients, listenerOf);
}

void ExchangeLog::Exchange(int clientId, const std::string& method, const std::string& data,
                           const std::string& reply, bool hasReply, double replyMs) {
    std::string line = "{\"time\": " + Json::Quote(Json::Now()) +
                       ", \"client\": " + std::to_string(clientId) + ", \"method\": " + method +
                       ", \"data\": " + Json::Quote(data) +
                       ", \"reply\": " + (hasReply ? Json::Quote(reply) : std::string("null"));
    if (replyMs >= 0) {
        line += ", \"replyMs\": " + Milliseconds(replyMs);
    }
    Write(line + "}");
}

void ExchangeLog::Pushed(const std::string& type, const std::string& data, int clients,
                         int listenerOf) {
    std::string line = "{\"time\": " + Json::Quote(Json::Now()) + ", \"event\": " + type +
                       ", \"data\": " + Json::Quote(data) +
                       ", \"clients\": " + std::to_string(clients);
    if (listenerOf > 0) {
        line += ", \"client\": " + std::to_string(listenerOf);
    }
    Write(line + "}");
}

void ExchangeLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace vela_tools
