/*
 * Answers the pipe operations and the registration pause from the hooks of the one shared
 * fake::Platform, so no system pipe is touched. A call that goes to a hook is logged first, so one
 * whose hook throws or blocks still leaves its line. Both ways of sending write the same log line,
 * as do both ways of reading, so the log does not tell which one the code under test chose.
 */
#include <VelaCore/Communication/Pipes/Utils.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "sdk/Pause.h"
#include "support/fake/FakePlatform.h"

namespace Corvane::Wexel::Vela::Communication::Pipes {

namespace {
std::string HandleText(void* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}
}  // namespace

// Drops the outcome of Open, so a caller sees only the handle that onOpen returned and not the
// scripted reason for a failure.
void* Utils::OpenPipe(const Core::VelaString& name) {
    void* handle = nullptr;
    Open(name, handle);
    return handle;
}

Utils::Outcome Utils::Open(const Core::VelaString& name, void*& handle) {
    auto& fake = fake::Get();
    fake.Log("OpenPipe " + std::string(name.c_str(), name.length()));
    // Overwrites the caller's handle even when the open then counts as failed.
    handle = fake.onOpen(std::string(name.c_str(), name.length()));
    if (IsNoPipe(handle)) {
        return fake.openFailure;
    }
    return Outcome::kDone;
}

bool Utils::SendMessageW(void* handle, const Core::VelaString& message) {
    auto& fake = fake::Get();
    std::string text(message.c_str(), message.length());
    fake.Log("SendMessageW " + text);
    fake.sent.push_back(text);
    return fake.onSend(handle, text);
}

bool Utils::SendMessageParts(void* handle, const MessagePart* parts, std::size_t count) {
    return Send(handle, parts, count) == Outcome::kDone;
}

// One message like SendMessageW's, so the records show what went over the pipe.
Utils::Outcome Utils::Send(void* handle, const MessagePart* parts, std::size_t count) {
    auto& fake = fake::Get();
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Appends by length, so embedded NULs survive; parts "ab" and "c" are recorded as the one
        // message "abc", and a count of 0 as an empty one.
        text.append(parts[i].data, parts[i].length);
    }
    fake.Log("SendMessageW " + text);
    fake.sent.push_back(text);
    return fake.onSend(handle, text) ? Outcome::kDone : Outcome::kFailed;
}

Core::VelaString Utils::ReadMessage(void* handle) {
    auto& fake = fake::Get();
    fake.Log("ReadMessage");
    // An exception from the hook passes straight to the caller here, whereas Read turns it into an
    // outcome.
    return fake.onRead(handle);
}

// A read that throws reports the scripted failure, as the real one reports a broken stream.
Utils::Outcome Utils::Read(void* handle, Core::VelaString& message) {
    auto& fake = fake::Get();
    fake.Log("ReadMessage");
    try {
        // When the hook throws, nothing is assigned and `message` keeps its earlier content.
        message = fake.onRead(handle);
    } catch (...) {
        return fake.readFailure;
    }
    return Outcome::kDone;
}

void Utils::SetDeadline(void* handle, unsigned milliseconds) {
    fake::Get().Log("SetDeadline " + HandleText(handle) + " " + std::to_string(milliseconds));
}

void Utils::SetSpin(void* handle, unsigned microseconds) {
    fake::Get().Log("SetSpin " + HandleText(handle) + " " + std::to_string(microseconds));
}

void Utils::ClosePipe(void* handle) {
    auto& fake = fake::Get();
    fake.Log("ClosePipe " + HandleText(handle));
    // Repeats are kept, so a handle closed twice appears twice.
    fake.closed.push_back(handle);
}

void Utils::ShutdownPipe(void* handle) {
    auto& fake = fake::Get();
    fake.Log("ShutdownPipe " + HandleText(handle));
    // The hook is empty after Reset(), and calling an empty std::function would throw.
    if (fake.onShutdown) {
        fake.onShutdown(handle);
    }
}

Core::VelaString Utils::PipeLocation(const Core::VelaString& name) {
    const std::string text(name.c_str(), name.length());
    if (text.empty() || text.find('/') != std::string::npos) {
        return Core::VelaString();
    }
    const std::string location = "fake:" + text;
    return Core::VelaString(location.c_str(), location.size());
}

Core::VelaString Utils::PipeNameRule() {
    return "a pipe name is the fake's: not empty, without '/'";
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

bool Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, unsigned milliseconds,
           bool (*stopped)(const void* context), const void* context) {
    auto& fake = fake::Get();
    fake.Log("Pause " + std::to_string(milliseconds));
    {
        // Held for this block only: keeping it during the wait below would block every other
        // thread that logs.
        std::lock_guard<std::recursive_mutex> records(fake.mutex);
        fake.pauses.push_back(milliseconds);
    }
    if (!fake.pausesLast) {
        return !stopped(context);
    }
    // The wait gives up the caller's lock, so another thread can take it to change what `stopped`
    // reads. The length asked for plays no part: a pause of 1000 ms also lasts up to 10 s.
    if (wake.wait_for(lock, std::chrono::seconds(10), [&] { return stopped(context); })) {
        return false;
    }
    fake.Log("Pause elapsed");
    return true;
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
