#include "ExchangeLog.h"

#include "Json.h"

// clang's CodeView record of an emulated thread-local variable (Windows, mingw runtime) names a
// symbol that only exists with native thread-local storage, and the link fails: such variables
// carry no debug information there.
#if defined(__clang__) && defined(_WIN32) && defined(__GNUC__)
#define VELA_THREAD_LOCAL_NODEBUG __attribute__((nodebug))
#else
#define VELA_THREAD_LOCAL_NODEBUG
#endif

namespace vela_tools {

namespace {

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string Quoted(std::string_view text) {
    std::string out;
    Json::AppendQuoted(out, text);
    return out;
}

}  // namespace

void ExchangeLog::Request(int clientId, std::string_view method, std::string_view data,
                          std::string_view reply, bool hasReply, double replyMs) {
    Exchange(clientId, Quoted(method), data, reply, hasReply, replyMs);
}

void ExchangeLog::Malformed(int clientId, std::string_view message, std::string_view reply,
                            bool hasReply, double replyMs) {
    Exchange(clientId, "null", message, reply, hasReply, replyMs);
}

void ExchangeLog::Event(std::string_view type, std::string_view data, int clients, int listenerOf) {
    Pushed(Quoted(type), data, clients, listenerOf);
}

void ExchangeLog::MalformedEvent(std::string_view message, int clients, int listenerOf) {
    Pushed("null", message, clients, listenerOf);
}

void ExchangeLog::Exchange(int clientId, const std::string& method, std::string_view data,
                           std::string_view reply, bool hasReply, double replyMs) {
    // One string a thread, built in place and kept: a line of a large request and reply costs
    // one copy, and no fresh memory once the thread has written one as large.
    VELA_THREAD_LOCAL_NODEBUG thread_local std::string line;
    line.clear();
    line += "{\"time\": ";
    Json::AppendQuoted(line, Json::Now());
    line +=
        ", \"client\": " + std::to_string(clientId) + ", \"method\": " + method + ", \"data\": ";
    Json::AppendQuoted(line, data);
    line += ", \"reply\": ";
    if (hasReply) {
        Json::AppendQuoted(line, reply);
    } else {
        line += "null";
    }
    if (replyMs >= 0) {
        line += ", \"replyMs\": " + Milliseconds(replyMs);
    }
    line += "}\n";
    Write(line);
}

void ExchangeLog::Pushed(const std::string& type, std::string_view data, int clients,
                         int listenerOf) {
    VELA_THREAD_LOCAL_NODEBUG thread_local std::string line;
    line.clear();
    line += "{\"time\": ";
    Json::AppendQuoted(line, Json::Now());
    line += ", \"event\": " + type + ", \"data\": ";
    Json::AppendQuoted(line, data);
    line += ", \"clients\": " + std::to_string(clients);
    if (listenerOf > 0) {
        line += ", \"client\": " + std::to_string(listenerOf);
    }
    line += "}\n";
    Write(line);
}

void ExchangeLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The line ends in its line feed: one write, whole.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace vela_tools
