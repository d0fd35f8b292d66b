// The Win32 backend against the real system (under Wine in CI): the DLLs' version resource, the
// registry written by the system's own tool, launching a real program, named pipes between two
// processes, and stopping a listener blocked in a read.

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Process/Utils.h>
#include <VelaCore/Registry/Utils.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LaunchWords.h"
#include "support/RecordingMemoryManager.h"
#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"
#include "support/Text.h"
#include "win32/Handle.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::BaseInstallableVelaWindowsApplication;
using Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener;
namespace Process = Corvane::Wexel::Vela::Process;
namespace Registry = Corvane::Wexel::Vela::Registry;

using vela_test::Text;

std::string SystemTool(const char* name) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\" + name;
}

// Runs the system's reg.exe with `words` and returns its exit code.
int Reg(const std::vector<std::string>& words) {
    std::vector<std::string> argv{SystemTool("reg.exe")};
    argv.insert(argv.end(), words.begin(), words.end());
    vela_test::ChildProcess reg(argv);
    return reg.Wait();
}

// An application registered under HKCU\<key> with the values InstallDir and Version.
class RegisteredApp : public BaseInstallableVelaWindowsApplication {
public:
    RegisteredApp(const std::string& key, const std::string& executable)
        : key_(key.c_str()), executable_(executable.c_str()) {}
    Registry::Utils::RegistryKeyTypes GetRegistryKeyType() const override {
        return Registry::Utils::CurrentUser;
    }
    const VelaString& GetRegistryKeyPath() const override { return key_; }
    const VelaString& GetInstallLocationValueName() const override { return location_; }
    const VelaString& GetVersionValueName() const override { return version_; }
    const VelaString& GetExecutableName() const override { return executable_; }

private:
    VelaString key_;
    VelaString executable_;
    VelaString location_ = "InstallDir";
    VelaString version_ = "Version";
};

using vela_test::EventProxy;

// Keeps the data of every event of its type; safe to read from the test thread.
class Recorder : public IEventHandler {
public:
    explicit Recorder(std::string type) : type_(std::move(type)) {}
    VelaString GetHandledEventType() override { return VelaString(type_.c_str()); }
    void HandleEvent(const VelaString&, const VelaString& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.push_back(Text(data));
    }
    std::vector<std::string> Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    std::string type_;
    std::mutex mutex_;
    std::vector<std::string> data_;
};

TEST(WindowsPlatform, BothDllsCarryVersionThreeOneTwoZero) {
    for (const char* dll : {"libvelacore.dll", "libvelacoresdk.dll"}) {
        const std::string path = vela_test::ExecutableDirectory() + "\\" + dll;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << dll;
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data())) << dll;

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(MAKELONG(1, 3), fixed->dwFileVersionMS) << dll;
        EXPECT_EQ(MAKELONG(0, 2), fixed->dwFileVersionLS) << dll;
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS) << dll;
        EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS) << dll;

        for (const auto& [name, expected] :
             {std::pair<const char*, const char*>{"ProductName", "VelaCoreSDK"},
              {"FileVersion", "3.1.2.0"},
              {"ProductVersion", "3.1.2.0"}}) {
            char* value = nullptr;
            const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
            ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(),
                                       reinterpret_cast<void**>(&value), &length))
                << dll << " " << name;
            EXPECT_STREQ(expected, value) << dll << " " << name;
        }
    }
}

TEST(WindowsPlatform, RegistryStringsWrittenByRegAreReadOtherTypesAreNot) {
    const std::string key = "Software\\VelaCoreTests\\" + vela_test::UniquePipeName("reg");
    const std::string full = "HKCU\\" + key;
    const std::string folder = "C:\\Program Files\\Vela Test\\ \"quoted\" \\";
    ASSERT_EQ(0, Reg({"add", full, "/v", "InstallDir", "/t", "REG_SZ", "/d", folder, "/f"}));
    ASSERT_EQ(0, Reg({"add", full, "/v", "Version", "/t", "REG_SZ", "/d", "5.4.3.2", "/f"}));
    ASSERT_EQ(0, Reg({"add", full, "/v", "Count", "/t", "REG_DWORD", "/d", "7", "/f"}));
    ASSERT_EQ(0, Reg({"add", full, "/ve", "/t", "REG_SZ", "/d", "default text", "/f"}));

    const auto read = [&](const char* name, const char* path = nullptr) {
        VelaString value("untouched");
        const bool found = Registry::Utils::GetRegistryValue(
            Registry::Utils::CurrentUser, path ? path : key.c_str(), name, value);
        return std::make_pair(found, Text(value));
    };
    EXPECT_EQ(std::make_pair(true, folder), read("InstallDir"));
    EXPECT_EQ(std::make_pair(true, std::string("5.4.3.2")), read("Version"));
    EXPECT_EQ(std::make_pair(true, std::string("default text")), read(""));
    // Key paths match without regard to case, as the system's do.
    EXPECT_EQ(std::make_pair(true, std::string("5.4.3.2")), read("VERSION"));
    // Another type, a missing value and a missing key read as not found, the output unchanged.
    EXPECT_EQ(std::make_pair(false, std::string("untouched")), read("Count"));
    EXPECT_EQ(std::make_pair(false, std::string("untouched")), read("Missing"));
    EXPECT_EQ(std::make_pair(false, std::string("untouched")),
              read("Version", "Software\\VelaCoreTests\\NoSuchKey"));
    // A string with a NUL inside it reads as not found: a path cut short at the NUL would
    // launch another program.
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &opened));
    const wchar_t cut[] = L"C:\\Windows\\notepad.exe\0 and more";
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(opened, L"Cut", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(cut), sizeof cut));
    RegCloseKey(opened);
    EXPECT_EQ(std::make_pair(false, std::string("untouched")), read("Cut"));

    // The same values through a concrete subclass.
    const RegisteredApp app(key, "server.exe");
    EXPECT_TRUE(app.IsInstalled());
    EXPECT_EQ(folder, Text(app.GetInstalledLocation()));
    const auto version = app.GetInstalledVersion();
    EXPECT_EQ((std::vector<int>{5, 4, 3, 2}),
              (std::vector<int>{version.GetMajorVersion(), version.GetMinorVersion(),
                                version.GetBuild(), version.GetRevision()}));
    // A version value of another type reads as not found: the default version.
    ASSERT_EQ(0, Reg({"add", full, "/v", "Version", "/t", "REG_DWORD", "/d", "5", "/f"}));
    EXPECT_EQ(-1, app.GetInstalledVersion().GetMajorVersion());
    EXPECT_EQ(0, Reg({"delete", full, "/f"}));
    EXPECT_FALSE(app.IsInstalled());
}

// The words a launched program reported, or none when it has not yet written them.
std::vector<std::string> ReadWords(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        words.push_back(bytes.substr(start, end - start));
    }
    return words;
}

void EndProcess(int pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

TEST(WindowsPlatform, LaunchedProgramGetsExactlyTheWordsAndIsFoundRunning) {
    // The application is "installed" in the test folder, where the helper program is built.
    const std::string key = "Software\\VelaCoreTests\\" + vela_test::UniquePipeName("launch");
    ASSERT_EQ(0, Reg({"add", "HKCU\\" + key, "/v", "InstallDir", "/t", "REG_SZ", "/d",
                      vela_test::ExecutableDirectory(), "/f"}));
    const RegisteredApp app(key, "vela_words_helper.exe");
    int index = 0;
    for (const vela_test::LaunchWordsCase& c : vela_test::LaunchWordsCases()) {
        const std::string file = vela_test::ExecutableDirectory() + "\\words-" +
                                 std::to_string(vela_test::CurrentProcessId()) + "-" +
                                 std::to_string(++index);
        std::remove(file.c_str());
        vela_test::SetEnvironment("VELA_WORDS_FILE", file);
        EXPECT_FALSE(app.IsRunning()) << c.arguments;
        const int pid = app.LaunchApplication(c.arguments);
        ASSERT_GT(pid, 0) << c.arguments;
        std::vector<std::string> words;
        EXPECT_TRUE(vela_test::WaitFor([&] { return !(words = ReadWords(file)).empty(); }))
            << c.arguments;
        std::vector<std::string> expected{"vela_words_helper.exe"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(expected, words) << c.arguments;

        EXPECT_TRUE(app.IsRunning()) << c.arguments;
        bool listed = false;
        for (const Process::ProcessInfo& info : Process::Utils::GetRunningProcesses()) {
            listed =
                listed || (info.processId == pid && Text(info.name) == "vela_words_helper.exe");
        }
        EXPECT_TRUE(listed) << c.arguments;
        EndProcess(pid);
        EXPECT_TRUE(vela_test::WaitFor([&] { return !app.IsRunning(); })) << c.arguments;
        std::remove(file.c_str());
    }
    EXPECT_EQ(0, Reg({"delete", "HKCU\\" + key, "/f"}));
}

// A folder in one spelling: full, lower case, without a separator at its end.
std::string SameFolder(const std::string& folder) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
    std::string result = length > 0 && length < MAX_PATH ? full : folder;
    while (!result.empty() && (result.back() == '\\' || result.back() == '/')) {
        result.pop_back();
    }
    for (char& c : result) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return result;
}

// The launched program runs in its install folder, not in the folder the client is in.
TEST(WindowsPlatform, LaunchedProgramStartsInItsInstallFolder) {
    const std::string folder = vela_test::ExecutableDirectory();
    const std::string key = "Software\\VelaCoreTests\\" + vela_test::UniquePipeName("launch-cwd");
    ASSERT_EQ(0,
              Reg({"add", "HKCU\\" + key, "/v", "InstallDir", "/t", "REG_SZ", "/d", folder, "/f"}));
    // A copy under a name of its own: the launch-words test, which may run at the same time,
    // looks for the helper's own name among the running processes.
    const std::string program = folder + "\\vela_cwd_helper.exe";
    ASSERT_TRUE(CopyFileA((folder + "\\vela_words_helper.exe").c_str(), program.c_str(), FALSE));
    const std::string file =
        folder + "\\cwd-words-" + std::to_string(vela_test::CurrentProcessId());
    std::remove(file.c_str());
    std::remove((file + ".cwd").c_str());
    vela_test::SetEnvironment("VELA_WORDS_FILE", file);

    char saved[MAX_PATH];
    char elsewhere[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    ASSERT_GT(GetTempPathA(MAX_PATH, elsewhere), 0u);
    ASSERT_NE(SameFolder(folder), SameFolder(elsewhere));
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere));
    const RegisteredApp app(key, "vela_cwd_helper.exe");
    const int pid = app.LaunchApplication("");
    EXPECT_TRUE(SetCurrentDirectoryA(saved));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vela_test::WaitFor([&] { return !ReadWords(file).empty(); }));
    std::ifstream in(file + ".cwd", std::ios::binary);
    const std::string cwd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(SameFolder(folder), SameFolder(cwd)) << "launched from " << elsewhere;
    EndProcess(pid);
    in.close();
    std::remove(file.c_str());
    std::remove((file + ".cwd").c_str());
    std::remove(program.c_str());
    EXPECT_EQ(0, Reg({"delete", "HKCU\\" + key, "/f"}));
}

// Running out of memory part way through the process list frees what was made before it.
TEST(WindowsPlatform, AProcessListThatRunsOutOfMemoryLeaksNothing) {
    for (int failAt : {1, 2, 3, 10}) {
        vela_test::RecordingMemoryManager manager(failAt);
        try {
            static_cast<void>(Process::Utils::GetRunningProcesses());
        } catch (const std::bad_alloc&) {
        }
        EXPECT_TRUE(manager.Live().empty()) << "allocation " << failAt << " failed";
    }
}

// Every spelling that the system resolves to an existing batch file: trailing dots and blanks,
// a blank before the last dot, another case, a relative form.
TEST(WindowsPlatform, BatchFilesAndMissingProgramsAreNotLaunched) {
    const std::string dir = vela_test::ExecutableDirectory();
    const std::string marker = dir + "\\batch-ran-" + std::to_string(vela_test::CurrentProcessId());
    const std::string batch = dir + "\\launch-test.bat";
    const std::string command = dir + "\\launch-test.cmd";
    for (const std::string& file : {batch, command}) {
        std::ofstream(file) << "@echo ran> \"" << marker << "\"\r\n";
    }
    std::remove(marker.c_str());
    for (const std::string& path :
         {batch, command, dir + "\\LAUNCH-TEST.BAT", batch + ".", batch + "..", batch + ". ",
          dir + "\\launch-test.bat .", batch + " ", command + "::$DATA",
          dir + "\\.\\launch-test.bat", dir + "\\no-such-program.exe", std::string()}) {
        EXPECT_EQ(-1, Process::Utils::LaunchProcess(path.c_str(), "x", "")) << "[" << path << "]";
    }
    Sleep(200);
    EXPECT_FALSE(std::ifstream(marker).good());
    for (const std::string& file : {batch, command, marker}) {
        std::remove(file.c_str());
    }
}

// The launched program is out of the launcher's console and, where the job allows breaking
// away, out of its job: a kill-on-close job would otherwise end it with the launcher.
TEST(WindowsPlatform, LaunchedProgramLeavesTheLaunchersJobAndConsole) {
    // Never closed: closing the last handle of a kill-on-close job would end this process too.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_TRUE(job != nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));

    const std::string file = vela_test::ExecutableDirectory() + "\\job-words-" +
                             std::to_string(vela_test::CurrentProcessId());
    std::remove(file.c_str());
    vela_test::SetEnvironment("VELA_WORDS_FILE", file);
    // A copy under a name of its own: the launch-words test, which may run at the same time,
    // looks for the helper's own name among the running processes.
    const std::string program = vela_test::ExecutableDirectory() + "\\vela_job_helper.exe";
    ASSERT_TRUE(CopyFileA((vela_test::ExecutableDirectory() + "\\vela_words_helper.exe").c_str(),
                          program.c_str(), FALSE));
    const int pid = Process::Utils::LaunchProcess(program.c_str(), "vela_job_helper.exe", "");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vela_test::WaitFor([&] { return !ReadWords(file).empty(); }));
    const Corvane::Wexel::Vela::Win32::UniqueHandle child(
        OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    BOOL inJob = TRUE;
    EXPECT_TRUE(IsProcessInJob(child.get(), job, &inJob)) << GetLastError();
    EXPECT_FALSE(inJob);
    // Where the launcher has a console (not under Wine without a terminal), the program is not
    // among the processes attached to it.
    DWORD attached[64];
    const DWORD count = GetConsoleProcessList(attached, 64);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        EXPECT_NE(static_cast<DWORD>(pid), attached[i]) << "shares the launcher's console";
    }
    EndProcess(pid);
    std::remove(file.c_str());
    std::remove(program.c_str());
}

TEST(WindowsPlatform, ConversationAndEventsWithAServerInAnotherProcess) {
    const std::string pipe = vela_test::UniquePipeName("win-two");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "\\vela_event_echo_server", pipe});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));

    Recorder echoes("echo");
    auto proxy = std::make_unique<EventProxy>(pipe);
    proxy->RegisterEventHandler(&echoes);
    EXPECT_EQ("{\"client\": 1}", Text(proxy->RegisterClient("{}")));
    // Until the listener has connected, the events of earlier requests reach nobody.
    ASSERT_TRUE(vela_test::WaitFor([&] {
        proxy->Execute("\"probe\"");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !echoes.Data().empty();
    }));
    const std::string big = "\"" + std::string(300000, 'b') + "\"";
    for (const std::string& data : {std::string("{\"n\": 1}"), std::string("[]"), big}) {
        EXPECT_EQ(data, Text(proxy->Execute(data.c_str())));
    }
    ASSERT_TRUE(vela_test::WaitFor([&] { return echoes.Data().size() >= 4; }));
    const auto events = echoes.Data();
    EXPECT_EQ("{\"n\": 1}", events[events.size() - 3]);
    EXPECT_EQ("[]", events[events.size() - 2]);
    EXPECT_EQ(big, events.back());
    proxy->DeRegisterClient("{}");

    // With the server gone the listener retries its connection; the proxy still goes at once.
    server.Kill();
    proxy.reset();
}

// Each probe's serving thread ends just as the server starts one for the next client: every
// client must still be answered. A lost client would wait forever, so the server is killed
// (breaking its read) when the clients have not all been answered in time.
TEST(WindowsPlatform, EveryClientAfterAProbeIsServedByAServerInAnotherProcess) {
    const std::string pipe = vela_test::UniquePipeName("win-probe");
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "\\vela_event_echo_server", pipe});
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));
    constexpr int kClients = 200;
    std::atomic<int> answered{0};
    std::atomic<bool> finished{false};
    std::string failure;
    std::thread clients([&] {
        try {
            for (int i = 0; i < kClients; ++i) {
                if (!vela_test::WaitForPipe(pipe)) {
                    throw std::runtime_error("probe could not connect");
                }
                // Retried as RegisterClient retries its open: under load, Wine at times reports
                // the served pipe missing (error 2) for a moment.
                void* client = nullptr;
                if (!vela_test::WaitFor([&] {
                        client = Utils::OpenPipe(VelaString(pipe.c_str()));
                        return client != nullptr;
                    })) {
                    throw std::runtime_error("client could not connect");
                }
                const std::string data = std::to_string(i);
                const std::string request = "{\"method\": \"Execute\",\"data\": " + data + "}";
                std::string reply;
                try {
                    if (Utils::SendMessageW(client, VelaString(request.c_str()))) {
                        const VelaString message = Utils::ReadMessage(client);
                        reply.assign(message.c_str(), message.length());
                    }
                } catch (...) {
                    Utils::ClosePipe(client);
                    throw;
                }
                Utils::ClosePipe(client);
                if (reply != data) {
                    throw std::runtime_error("client " + data + " got \"" + reply + "\"");
                }
                ++answered;
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        finished.store(true);
    });
    const bool inTime =
        vela_test::WaitFor([&] { return finished.load(); }, std::chrono::milliseconds(30000));
    if (!inTime) {
        server.Kill();
    }
    clients.join();
    EXPECT_TRUE(inTime) << "a client was never answered after " << answered.load();
    EXPECT_EQ("", failure);
    EXPECT_EQ(kClients, answered.load());
}

TEST(WindowsPlatform, DestroyingAProxyWhoseListenerIsBlockedInReadReturnsPromptly) {
    const std::string pipe = vela_test::UniquePipeName("win-blocked");
    vela_test::TestServer requests(pipe);
    vela_test::TestEventServer events(pipe + "Event");
    Recorder first("first");
    auto proxy = std::make_unique<EventProxy>(pipe);
    proxy->RegisterEventHandler(&first);
    proxy->RegisterClient("{}");
    ASSERT_TRUE(events.WaitForListeners(1));
    ASSERT_EQ(1, events.Push("first", "1"));
    ASSERT_TRUE(vela_test::WaitFor([&] { return first.Data().size() == 1; }));

    // The listener now waits in a read that only the proxy's destructor can end.
    const auto start = std::chrono::steady_clock::now();
    proxy.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("destroying a proxy whose listener is blocked in read: %lld us\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_LT(took, vela_test::Scaled(std::chrono::milliseconds(1000)));
    events.Push("first", "2");
    EXPECT_EQ(1u, first.Data().size());
}

TEST(WindowsPlatform, ManyClientsAtOnceAllFindAnInstance) {
    const std::string pipe = vela_test::UniquePipeName("win-many");
    vela_test::TestServer server(pipe);
    constexpr int kClients = 32;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            void* handle = Utils::OpenPipe(pipe.c_str());
            if (handle == nullptr) {
                return;
            }
            const std::string data = std::to_string(i);
            const std::string request = "{\"method\": \"Execute\",\"data\": " + data + "}";
            try {
                if (Utils::SendMessageW(handle, request.c_str()) &&
                    Text(Utils::ReadMessage(handle)) == data) {
                    ++answered;
                }
            } catch (const std::exception&) {
            }
            Utils::ClosePipe(handle);
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(kClients, answered.load());
}

}  // namespace
