#include "Recording.h"

#include <sstream>

#include "Json.h"
#include "TextFile.h"

namespace vela_server {

using vela_tools::Json;
using Kind = Json::Member::Kind;

namespace {

bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool Recording::ParseTime(const std::string& text, long long& ms) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millis = 0;
    if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
        return false;
    }
    std::size_t at = 19;
    if (text[at] == '.') {
        if (!Digits(text, at + 1, 3, millis)) {
            return false;
        }
        at += 4;
    }
    if (at + 1 != text.size() || text[at] != 'Z' || month < 1 || month > 12 || day < 1 ||
        day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    ms = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL +
         millis;
    return true;
}

bool Recording::Load(const std::string& path, std::string& error) {
    std::string text;
    return vela_tools::TextFile::Read(path, "recording", text, error, kMaxBytes) &&
           Parse(text, path, error);
}

bool Recording::Parse(const std::string& text, const std::string& origin, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<Json::Member> members;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        const std::string where = origin + ":" + std::to_string(number) + ": ";
        if (!Json::ReadFlatObject(line, members)) {
            error = where + "not a JSON object (a line cut short?)";
            return false;
        }
        const Json::Member* time = Json::Find(members, "time");
        const Json::Member* client = Json::Find(members, "client");
        const Json::Member* method = Json::Find(members, "method");
        const Json::Member* event = Json::Find(members, "event");
        const Json::Member* data = Json::Find(members, "data");
        long long ms = 0;
        if (time == nullptr || time->kind != Kind::String || !ParseTime(time->text, ms)) {
            error = where + "no \"time\" of the form 2026-01-31T12:00:00.123Z";
            return false;
        }
        if (data == nullptr || data->kind != Kind::String) {
            error = where + "no \"data\" string";
            return false;
        }
        const bool clientNumber =
            client != nullptr && client->kind == Kind::Number &&
            client->text.find_first_not_of("0123456789") == std::string::npos &&
            client->text.size() <= 9;
        if (method != nullptr) {
            const Json::Member* reply = Json::Find(members, "reply");
            if (!clientNumber || (method->kind != Kind::String && method->kind != Kind::Null) ||
                reply == nullptr || (reply->kind != Kind::String && reply->kind != Kind::Null)) {
                error = where +
                        "an exchange wants \"client\" (a number), \"method\" and \"reply\" (each a "
                        "string or null)";
                return false;
            }
            Exchange exchange;
            exchange.client = std::stoi(client->text);
            exchange.envelope = method->kind == Kind::String;
            exchange.method = method->text;
            exchange.data = data->text;
            exchange.hasReply = reply->kind == Kind::String;
            exchange.reply = reply->text;
            exchange.timeMs = ms;
            exchange.line = number;
            exchanges_.push_back(std::move(exchange));
        } else if (event != nullptr) {
            if (event->kind == Kind::Null) {
                continue;  // No event message: a client drops it, and so does the replay.
            }
            if (event->kind != Kind::String || (client != nullptr && !clientNumber)) {
                error =
                    where + "an event wants \"event\" (a string) and at most a \"client\" number";
                return false;
            }
            Event pushed;
            pushed.client = client != nullptr ? std::stoi(client->text) : 0;
            pushed.type = event->text;
            pushed.data = data->text;
            pushed.timeMs = ms;
            pushed.line = number;
            events_.push_back(std::move(pushed));
        } else {
            error = where + "neither an exchange (\"method\") nor an event (\"event\")";
            return false;
        }
    }
    return true;
}

}  // namespace vela_server
