// What a server learns from, and a launched program receives of, the Win32 backend's pipes: the
// client lets a server identify it but not act as it, and no handle the libraries open passes
// to a process they or the client launch.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Process/Utils.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/PipeHandle.h"
#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"
#include "win32/Pipe.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
namespace Process = Corvane::Wexel::Vela::Process;
namespace Win32 = Corvane::Wexel::Vela::Win32;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // Test pipe names are ASCII.
}

// Serves one client on the pipe `name`, which `client` opens on another thread, sends one
// message on and keeps open until the reply: returns the impersonation level that the server's
// thread gets from ImpersonateNamedPipeClient, or -1 when it could not impersonate.
int LevelSeenByServer(const std::string& name, const std::function<void()>& client) {
    const std::wstring path = L"\\\\.\\pipe\\" + Wide(name);
    Win32::UniqueHandle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096,
                                                4096, 0, nullptr));
    EXPECT_TRUE(server);
    if (!server) {
        return -1;
    }
    std::thread peer(client);
    int level = -1;
    char byte = 0;
    DWORD count = 0;
    if ((ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) &&
        ReadFile(server.get(), &byte, 1, &count, nullptr) &&
        ImpersonateNamedPipeClient(server.get())) {
        HANDLE token = nullptr;
        SECURITY_IMPERSONATION_LEVEL seen{};
        DWORD size = 0;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
            GetTokenInformation(token, TokenImpersonationLevel, &seen, sizeof seen, &size)) {
            level = static_cast<int>(seen);
        }
        if (token != nullptr) {
            CloseHandle(token);
        }
        EXPECT_TRUE(RevertToSelf());
    }
    WriteFile(server.get(), "y", 1, &count, nullptr);
    peer.join();
    return level;
}

TEST(WindowsSecurity, ServerCanIdentifyButNotImpersonateTheClient) {
    const std::string name = vela_test::UniquePipeName("win-identify");
    // A client asking for identification itself shows whether this system honours the level.
    const int honoured = LevelSeenByServer(name, [&] {
        Win32::UniqueHandle pipe(CreateFileW(
            (L"\\\\.\\pipe\\" + Wide(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        char byte = 'x';
        DWORD count = 0;
        WriteFile(pipe.get(), &byte, 1, &count, nullptr);
        ReadFile(pipe.get(), &byte, 1, &count, nullptr);
    });
    if (honoured != SecurityIdentification) {
        GTEST_SKIP() << "this system gives the server impersonation level " << honoured
                     << " whatever the client asks (Wine does); the client's open flags are "
                        "checked by the unit test PipeSecurity.ClientOpensWithIdentificationOnly"
                        "Impersonation";
    }
    const int level = LevelSeenByServer(name, [&] {
        void* pipe = Utils::OpenPipe(name.c_str());
        EXPECT_NE(nullptr, pipe);
        if (pipe != nullptr) {
            EXPECT_TRUE(Utils::SendMessageW(pipe, "x"));
            EXPECT_EQ(std::string("y"), Utils::ReadMessage(pipe).c_str());
            Utils::ClosePipe(pipe);
        }
    });
    EXPECT_EQ(SecurityIdentification, level);
}

struct Probe {
    std::map<unsigned long long, std::pair<bool, bool>> values;  // value -> (valid, parent's pipe)
    int scanned = -1;  // The parent's pipes found among all handle values.
};

Probe ReadProbe(const std::string& file) {
    Probe probe;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "scan") {
            words >> probe.scanned;
        } else {
            int valid = 0;
            int pipe = 0;
            words >> valid >> pipe;
            probe.values[std::stoull(first)] = {valid == 1, pipe == 1};
        }
    }
    return probe;
}

std::string ProbeReport(const char* how) {
    return vela_test::ExecutableDirectory() + "\\probe-" +
           std::to_string(vela_test::CurrentProcessId()) + "-" + how;
}

// The probe's arguments after its program name: the report file, this process and the values.
std::string ProbeArguments(const std::string& report, const std::vector<HANDLE>& handles) {
    std::string arguments = "\"" + report + "\" " + std::to_string(GetCurrentProcessId());
    for (HANDLE handle : handles) {
        arguments += " " + std::to_string(reinterpret_cast<ULONG_PTR>(handle));
    }
    return arguments;
}

Probe AwaitProbe(const std::string& report) {
    Probe probe;
    EXPECT_TRUE(vela_test::WaitFor([&] { return (probe = ReadProbe(report)).scanned >= 0; }))
        << "no report in " << report;
    std::remove(report.c_str());
    return probe;
}

// The handles behind a pipe handle of the libraries: the pipe instance and its three events.
void AddHandles(void* pipe, std::vector<HANDLE>& pipes, std::vector<HANDLE>& all) {
    const Corvane::Wexel::Vela::Backend::Pipe* handle =
        Corvane::Wexel::Vela::Pipes::HandleOf(pipe)->pipe;
    pipes.push_back(handle->pipe.get());
    for (HANDLE h : {handle->pipe.get(), handle->readEvent.get(), handle->writeEvent.get(),
                     handle->wake.get()}) {
        all.push_back(h);
    }
}

TEST(WindowsSecurity, NoHandleOfTheLibrariesPassesToALaunchedProcess) {
    // A registered proxy with its listener: the request pipe, the event pipe and the test
    // servers' accepted ends, all open in this process.
    const std::string name = vela_test::UniquePipeName("win-inherit");
    vela_test::TestServer requests(name);
    vela_test::TestEventServer events(name + "Event");
    vela_test::EventProxy proxy(name);
    proxy.RegisterClient("{}");
    ASSERT_TRUE(events.WaitForListeners(1));

    // And one client and accepted end whose handles the test can name.
    const std::string other = vela_test::UniquePipeName("win-inherit-own");
    PipeServer server(other.c_str());
    void* accepted = nullptr;
    std::thread acceptor([&] { accepted = server.Accept(); });
    void* client = Utils::OpenPipe(other.c_str());
    acceptor.join();
    ASSERT_NE(nullptr, client);
    ASSERT_NE(nullptr, accepted);
    // The probe can tell a pipe of this process from a handle of its own at the same value; an
    // event it cannot, so the events are checked here.
    std::vector<HANDLE> pipes;
    std::vector<HANDLE> all;
    AddHandles(client, pipes, all);
    AddHandles(accepted, pipes, all);
    for (HANDLE handle : all) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(handle, &flags));
        EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT) << handle;
    }

    // One inheritable copy of the client's pipe: a launch that passes inheritable handles
    // passes it, which shows that the probe sees what is inherited.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pipes[0], GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS));
    Win32::UniqueHandle owned(copy);
    std::vector<HANDLE> values = all;
    values.push_back(copy);

    const std::string program = vela_test::ExecutableDirectory() + "\\vela_handle_probe.exe";
    {
        // Passes none, not even the inheritable copy.
        SCOPED_TRACE("launched by Process::Utils::LaunchProcess");
        const std::string report = ProbeReport("launch");
        ASSERT_GT(Process::Utils::LaunchProcess(program.c_str(), "vela_handle_probe.exe",
                                                ProbeArguments(report, values).c_str()),
                  0);
        const Probe probe = AwaitProbe(report);
        EXPECT_EQ(0, probe.scanned);
        for (HANDLE handle : values) {
            EXPECT_FALSE(probe.values.at(reinterpret_cast<ULONG_PTR>(handle)).second) << handle;
        }
    }
    {
        SCOPED_TRACE("launched by CreateProcess inheriting every inheritable handle");
        const std::string report = ProbeReport("inherit");
        std::wstring commandLine = Wide("vela_handle_probe.exe " + ProbeArguments(report, values));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr,
                                   TRUE, 0, nullptr, nullptr, &startup, &started));
        CloseHandle(started.hThread);
        Win32::UniqueHandle process(started.hProcess);
        const Probe probe = AwaitProbe(report);
        WaitForSingleObject(process.get(), 10000);
        EXPECT_EQ((std::pair<bool, bool>{true, true}),
                  probe.values.at(reinterpret_cast<ULONG_PTR>(copy)));
        EXPECT_EQ(1, probe.scanned) << "the parent's pipes in the child besides the copy";
        for (HANDLE handle : pipes) {
            EXPECT_FALSE(probe.values.at(reinterpret_cast<ULONG_PTR>(handle)).second) << handle;
        }
    }
    Utils::ClosePipe(client);
    Utils::ClosePipe(accepted);
    proxy.DeRegisterClient("{}");
}

}  // namespace
