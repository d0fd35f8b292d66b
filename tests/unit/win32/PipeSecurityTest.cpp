// The client side of a pipe's security against the real system: the owners a client trusts, the
// way it opens a pipe, and the server-process check used where the system reports no owner.

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <thread>

#include <VelaCore/Communication/Pipes/PipeServer.h>

#include <aclapi.h>

#include <set>
#include <utility>

#include "win32/Pipe.h"
#include "win32/ServerPipeSecurity.h"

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

// The allow entries of a DACL as (SID text, access mask); a deny or other entry as ("?", type).
std::set<std::pair<std::string, DWORD>> AllowEntries(PACL dacl) {
    std::set<std::pair<std::string, DWORD>> entries;
    ACL_SIZE_INFORMATION info{};
    if (dacl == nullptr || !GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
        return entries;
    }
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            entries.insert({"?", header->AceType});
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char* text = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text);
        entries.insert({text != nullptr ? text : "", allowed->Mask});
        LocalFree(text);
    }
    return entries;
}

TEST(PipeSecurity, ServerPipesAllowThisUserAndLocalSystemOnly) {
    const std::string self = CurrentUserSid();
    ASSERT_FALSE(self.empty());
    Win32::ServerPipeSecurity security;
    const SECURITY_ATTRIBUTES* attributes = security.Attributes();
    EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), attributes->nLength);
    EXPECT_FALSE(attributes->bInheritHandle);
    ASSERT_EQ(security.Descriptor(), attributes->lpSecurityDescriptor);
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security.Descriptor(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present) << "a null DACL would let everybody in";
    EXPECT_FALSE(defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security.Descriptor(), &control, &revision));
    EXPECT_NE(0, control & SE_DACL_PROTECTED) << "nothing inherited from a parent";
    const std::set<std::pair<std::string, DWORD>> expected = {{"S-1-5-18", FILE_ALL_ACCESS},
                                                              {self, FILE_ALL_ACCESS}};
    EXPECT_EQ(expected, AllowEntries(dacl));

    // The pipe of a PipeServer, opened as a client opens it, and its security read back.
    const std::string name = "vela-security-dacl-" + std::to_string(GetCurrentProcessId());
    Corvane::Wexel::Vela::Communication::Pipes::PipeServer server(name.c_str());
    const std::wstring path(L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()));
    Win32::UniqueHandle client(CreateFileW(path.c_str(),
                                           GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                           OPEN_EXISTING, Win32::kClientPipeFlags, nullptr));
    ASSERT_TRUE(client) << GetLastError();
    PSID owner = nullptr;
    PACL pipeDacl = nullptr;
    Win32::UniqueLocal descriptor;
    ASSERT_EQ(DWORD{ERROR_SUCCESS},
              GetSecurityInfo(client.get(), SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &pipeDacl, nullptr, descriptor.out()));
    // The owner that clients check: this user (the system's default owner may be another).
    char* ownerText = nullptr;
    ASSERT_TRUE(owner != nullptr && ConvertSidToStringSidA(owner, &ownerText));
    EXPECT_EQ(self, ownerText);
    LocalFree(ownerText);
    EXPECT_TRUE(Win32::ServerIsTrusted(client.get()));
    std::set<std::string> users;
    for (const auto& entry : AllowEntries(pipeDacl)) {
        users.insert(entry.first);
        EXPECT_EQ(DWORD{FILE_ALL_ACCESS}, entry.second) << entry.first;
    }
    EXPECT_EQ((std::set<std::string>{"S-1-5-18", self}), users);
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
