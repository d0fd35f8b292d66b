#include "win32/ServerPipeSecurity.h"

#include <sddl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "win32/Pipe.h"

namespace Corvane::Wexel::Vela::Win32 {

namespace {

// The text form of this process's user SID.
std::wstring CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        throw std::runtime_error("cannot read this process's user: " + ErrorText(GetLastError()));
    }
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size == 0 ? 1 : size]);
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        throw std::runtime_error("cannot read this process's user: " + ErrorText(GetLastError()));
    }
    const UniqueLocal owned(text);
    return text;
}

}  // namespace

ServerPipeSecurity::ServerPipeSecurity() {
    // Owned by this user, which is what clients check (Pipe.cpp); P: protected, nothing
    // inherited; all of a pipe's rights (FA, FILE_ALL_ACCESS) for LocalSystem (SY) and for this
    // user, nothing for anybody else. The specific rights rather than GENERIC_ALL, which Wine
    // keeps unmapped.
    const std::wstring user = CurrentUserSid();
    const std::wstring sddl = L"O:" + user + L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              descriptor_.out(), nullptr)) {
        throw std::runtime_error("cannot make the pipe's security descriptor: " +
                                 ErrorText(GetLastError()));
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_.get();
    attributes_.bInheritHandle = FALSE;
}

}  // namespace Corvane::Wexel::Vela::Win32
