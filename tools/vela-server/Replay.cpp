#include "Replay.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "Json.h"

namespace vela_server {

Replay::Replay(const Recording& recording, Match match) : match_(match) {
    std::map<int, long long> registered;     // client -> time of its first registration
    std::vector<std::pair<int, int>> lines;  // (line, client) of each first registration
    long long first = std::numeric_limits<long long>::max();
    for (const Recording::Exchange& exchange : recording.Exchanges()) {
        first = std::min(first, exchange.timeMs);
        unused_[Key(exchange.envelope, exchange.method, exchange.data)].push_back(exchange);
        if (exchange.envelope && exchange.method == "RegisterClient" &&
            registered.emplace(exchange.client, exchange.timeMs).second) {
            registrationOrder_.push_back(exchange.client);
            lines.emplace_back(exchange.line, exchange.client);
        }
    }
    for (const Recording::Event& event : recording.Events()) {
        first = std::min(first, event.timeMs);
    }
    for (const Recording::Event& event : recording.Events()) {
        // A line that names no client (a server's own log) belongs to the client that
        // registered last before it.
        int owner = event.client;
        if (owner == 0) {
            const auto after =
                std::lower_bound(lines.begin(), lines.end(), std::make_pair(event.line, 0));
            owner = after == lines.begin() ? 0 : std::prev(after)->second;
        }
        const auto registration = registered.find(owner);
        if (registration == registered.end()) {
            unowned_.push_back({event.timeMs - first, event.type, event.data});
            continue;
        }
        pushes_[owner].push_back(
            {std::max(0LL, event.timeMs - registration->second), event.type, event.data});
    }
}

std::string Replay::Key(bool envelope, const std::string& method, const std::string& data) const {
    std::string key = envelope ? "M" + method : std::string("N");
    key += '\0';
    std::string canonical;
    if (match_ == Match::Json && vela_tools::Json::Canonical(data, canonical)) {
        return key + "J" + canonical;
    }
    return key + "R" + data;
}

Replay::Answer Replay::Take(bool envelope, const std::string& method, const std::string& data) {
    const std::string key = Key(envelope, method, data);
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer;
    const auto found = unused_.find(key);
    if (found == unused_.end() || found->second.empty()) {
        return answer;
    }
    const Recording::Exchange& exchange = found->second.front();
    answer.recordedClient = exchange.client;
    if (envelope && method == "DeRegisterClient") {
        answer.kind = Answer::Kind::NoReply;
    } else if (exchange.hasReply) {
        answer.kind = Answer::Kind::Reply;
        answer.reply = exchange.reply;
    } else {
        answer.kind = Answer::Kind::Close;
    }
    found->second.pop_front();
    return answer;
}

std::vector<Replay::Push> Replay::Register(int recordedClient) {
    std::lock_guard<std::mutex> lock(mutex_);
    int chosen = 0;
    if (recordedClient > 0 && given_.count(recordedClient) == 0 &&
        std::find(registrationOrder_.begin(), registrationOrder_.end(), recordedClient) !=
            registrationOrder_.end()) {
        chosen = recordedClient;
    } else {
        for (const int client : registrationOrder_) {
            if (given_.count(client) == 0) {
                chosen = client;
                break;
            }
        }
    }
    if (chosen == 0) {
        return {};
    }
    given_.insert(chosen);
    const auto found = pushes_.find(chosen);
    return found == pushes_.end() ? std::vector<Push>() : found->second;
}

}  // namespace vela_server
