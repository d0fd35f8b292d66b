#ifndef VELA_SERVER_REPLAY_H
#define VELA_SERVER_REPLAY_H

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Recording.h"

namespace vela_server {

// What vela-server --replay answers: each request gets the reply of the first unused recorded
// exchange of the same method and data, and each client that registers gets the events of one
// recorded client, at their offsets from that client's registration. Safe from any thread.
class Replay {
public:
    // How request data is compared: byte for byte, or as JSON values (key order and white
    // space aside; data that is no JSON still compares byte for byte).
    enum class Match { Exact, Json };

    struct Answer {
        enum class Kind {
            Reply,    // send `reply`
            NoReply,  // a deregistration: nothing is sent
            Close,    // the recorded server never answered: the connection ends
            Miss      // no unused recorded exchange matches
        };
        Kind kind = Kind::Miss;
        std::string reply;
        int recordedClient = 0;  // the client of the exchange taken
    };

    // An event to push, `offsetMs` after the registration it belongs to.
    struct Push {
        long long offsetMs;
        std::string type;
        std::string data;
    };

    Replay(const Recording& recording, Match match);

    // Takes the recorded exchange for a request (`envelope` false: a message that is no
    // request, whole in `data`).
    Answer Take(bool envelope, const std::string& method, const std::string& data);

    // A client registered, with the registration of `recordedClient` (0: one that matched
    // none): the events it gets. That recorded client's, or else those of the first recorded
    // client, in order of registration, whose events no client has had yet.
    std::vector<Push> Register(int recordedClient);

    // Events that belong to no recorded registration, offsets from the recording's first line:
    // pushed to every listener once the first has connected.
    const std::vector<Push>& Unowned() const { return unowned_; }

private:
    std::string Key(bool envelope, const std::string& method, const std::string& data) const;

    Match match_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Recording::Exchange>> unused_;
    std::vector<int> registrationOrder_;
    std::map<int, std::vector<Push>> pushes_;
    std::set<int> given_;
    std::vector<Push> unowned_;
};

}  // namespace vela_server

#endif
