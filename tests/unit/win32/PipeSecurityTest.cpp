// The client side of a pipe's security against the real system: the owners a client trusts, the
// way it opens a pipe, and the server-process check used where the system reports no owner.

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <thread>

#include "win32/Pipe.h"

namespace {

namespace Win32 = Corvane::Wexel::Vela::Win32;

// A SID from its text form, freed with LocalFree.
struct Sid {
    explicit Sid(const char* text) { ConvertStringSidToSidA(text, &sid); }
    ~Sid() { LocalFree(sid); }
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    PSID sid = nullptr;
};

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.get(), size, &size));
    CloseHandle(token);
    char* text = nullptr;
    EXPECT_TRUE(
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text));
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    return result;
}

TEST(PipeSecurity, OnlyThisUserAdministratorsAndLocalSystemAreTrustedOwners) {
    const std::string self = CurrentUserSid();
    ASSERT_FALSE(self.empty());
    const struct {
        std::string sid;
        bool trusted;
    } cases[] = {
        {self, true},
        {"S-1-5-32-544", true},                              // Administrators
        {"S-1-5-18", true},                                  // LocalSystem
        {"S-1-5-21-1-2-3-1001", false},                      // some other domain user
        {self.substr(0, self.rfind('-')) + "-4242", false},  // another user of this machine
        {"S-1-1-0", false},                                  // Everyone
        {"S-1-5-19", false},                                 // LocalService
        {"S-1-5-32-545", false},                             // Users
    };
    for (const auto& c : cases) {
        Sid sid(c.sid.c_str());
        ASSERT_NE(nullptr, sid.sid) << c.sid;
        EXPECT_EQ(c.trusted, Win32::TrustedOwner(sid.sid)) << c.sid;
    }
    EXPECT_FALSE(Win32::TrustedOwner(nullptr));
}

TEST(PipeSecurity, ClientOpensWithIdentificationOnlyImpersonation) {
    // Without SECURITY_SQOS_PRESENT the system ignores the level and lets the server impersonate.
    EXPECT_EQ(DWORD{SECURITY_SQOS_PRESENT}, Win32::kClientPipeFlags & SECURITY_SQOS_PRESENT);
    // The level occupies the bits of the highest one, SECURITY_DELEGATION.
    EXPECT_EQ(DWORD{SECURITY_IDENTIFICATION}, Win32::kClientPipeFlags & SECURITY_DELEGATION);
    EXPECT_EQ(DWORD{FILE_FLAG_OVERLAPPED}, Win32::kClientPipeFlags & FILE_FLAG_OVERLAPPED);
}

TEST(PipeSecurity, ServerProcessDecidesWhereNoOwnerIsReported) {
    EXPECT_TRUE(Win32::ProcessIsOfThisUser(GetCurrentProcessId(), false));
    EXPECT_FALSE(Win32::ProcessIsOfThisUser(0x7FFFFFFD, true));  // No such process.

    const std::wstring path =
        L"\\\\.\\pipe\\vela-security-" + std::to_wstring(GetCurrentProcessId());
    Win32::UniqueHandle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096,
                                                4096, 0, nullptr));
    ASSERT_TRUE(server);
    Win32::UniqueHandle client(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, Win32::kClientPipeFlags, nullptr));
    ASSERT_TRUE(client);
    EXPECT_TRUE(Win32::ServerIsTrusted(client.get()));
    // Not a pipe: no owner it could be trusted for and no server process.
    Win32::UniqueHandle event = Win32::NewEvent();
    EXPECT_FALSE(Win32::ServerIsTrusted(event.get()));
}

}  // namespace
