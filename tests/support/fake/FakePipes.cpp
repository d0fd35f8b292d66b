#include <VelaCore/Communication/Pipes/Utils.h>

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

void* Utils::OpenPipe(const Core::VelaString& name) {
    auto& fake = fake::Get();
    fake.Log("OpenPipe " + std::string(name.c_str(), name.length()));
    return fake.onOpen(std::string(name.c_str(), name.length()));
}

bool Utils::SendMessageW(void* handle, const Core::VelaString& message) {
    auto& fake = fake::Get();
    std::string text(message.c_str(), message.length());
    fake.Log("SendMessageW " + text);
    fake.sent.push_back(text);
    return fake.onSend(handle, text);
}

Core::VelaString Utils::ReadMessage(void* handle) {
    auto& fake = fake::Get();
    fake.Log("ReadMessage");
    return fake.onRead(handle);
}

void Utils::SetDeadline(void* handle, unsigned milliseconds) {
    fake::Get().Log("SetDeadline " + HandleText(handle) + " " + std::to_string(milliseconds));
}

void Utils::ClosePipe(void* handle) {
    auto& fake = fake::Get();
    fake.Log("ClosePipe " + HandleText(handle));
    fake.closed.push_back(handle);
}

void Utils::ShutdownPipe(void* handle) {
    fake::Get().Log("ShutdownPipe " + HandleText(handle));
}

}  // namespace Corvane::Wexel::Vela::Communication::Pipes

namespace Corvane::Wexel::Vela::SDK::Core::Platform {

void Pause(unsigned milliseconds) {
    auto& fake = fake::Get();
    fake.Log("Pause " + std::to_string(milliseconds));
    fake.pauses.push_back(milliseconds);
}

}  // namespace Corvane::Wexel::Vela::SDK::Core::Platform
