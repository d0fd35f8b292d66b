// The installable application on the real platform: a registry file on disk, the process list,
// and a helper program launched, watched and ended.

#include <VelaCore/Process/Utils.h>
#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/LaunchWords.h"
#include "support/LaunchedProcess.h"
#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/Text.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Process::Utils;
using Corvane::Wexel::Vela::SDK::Core::BaseInstallableVelaWindowsApplication;
using RegistryUtils = Corvane::Wexel::Vela::Registry::Utils;
using Words = std::vector<std::string>;

// Exercises registry lookup, launching and process listing against real files and processes. The
// fixture gives each test a temporary folder with a registry file naming the test binary's own
// folder as the install location, and sets environment variables that tell the helper where to
// report and whether to stay alive. Tests launch the helper through the application class or
// Utils, then read the files it leaves under the "out" prefix. An old report must be deleted
// before the next launch, and a helper left waiting must be ended by its test.
const char kHelper[] = "vela_args_helper";

// Only supplies names through the virtual getters; the lookup and launch under test are inherited.
// The strings are members because the getters return references, which stay valid as long as the
// object.
class HelperApplication : public BaseInstallableVelaWindowsApplication {
public:
    explicit HelperApplication(const char* executable = kHelper) : executable_(executable) {}
    RegistryUtils::RegistryKeyTypes GetRegistryKeyType() const override {
        return RegistryUtils::CurrentUser;
    }
    const VelaString& GetRegistryKeyPath() const override { return key_; }
    const VelaString& GetInstallLocationValueName() const override { return location_; }
    const VelaString& GetVersionValueName() const override { return version_; }
    const VelaString& GetExecutableName() const override { return executable_; }

private:
    // The key path and both value names must match the text RegistryFile writes, or the lookups
    // find nothing.
    VelaString key_ = "Software\\Vela Tests\\Helper";
    VelaString location_ = "InstallDir";
    VelaString version_ = "Version";
    VelaString executable_;
};

using vela_test::Text;

// A missing file reads as an empty string, which lets HelperWords poll for a report that does not
// exist yet. Binary mode keeps NULs and line ends as written.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The .reg text for the helper's key, with \ and " escaped as regedit writes them.
std::string RegistryFile(const std::string& folder) {
    // For example, a"b\c becomes a\"b\\c.
    std::string escaped;
    for (char c : folder) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Vela Tests\\Helper]\r\n"
           "\"InstallDir\"=\"" +
           escaped +
           "\"\r\n"
           "\"Version\"=\"3.1.2.0\"\r\n";
}

class InstallableApplicationTest : public ::testing::Test {
protected:
    // The environment is set here, before a test launches anything, because a launched helper
    // takes its settings from it. If mkdtemp fails, the test body is skipped but TearDown still
    // runs, with dir_ empty.
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vela-app-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        WriteFile(dir_ + "/HKEY_CURRENT_USER.reg", RegistryFile(vela_test::ExecutableDirectory()));
        vela_test::SetEnvironment("VELA_REGISTRY_DIR", dir_);
        vela_test::SetEnvironment("VELA_ARGS_OUT", dir_ + "/out");
        // With "wait" the helper stays alive until EndProcess; tests that want it to finish by
        // itself switch to "exit".
        vela_test::SetEnvironment("VELA_ARGS_MODE", "wait");
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    static void WriteFile(const std::string& path, const std::string& content) {
        // Creates missing parent folders first, as the nested registry paths under the home and
        // XDG folders need.
        std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the caller goes on.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Waits for the helper's report; its words, and the "pid sid ppid fds" line in `info`.
    Words HelperWords(std::string& info) {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. Only .info is waited for, so .args must be complete by the time .info has
        // content.
        const std::string out = dir_ + "/out";
        EXPECT_TRUE(vela_test::WaitFor([&] { return !ReadAll(out + ".info").empty(); }));
        info = ReadAll(out + ".info");
        const std::string all = ReadAll(out + ".args");
        Words words;
        // Words are expected to end in a NUL, the last included, so empty arguments survive:
        // "a\0\0b\0" gives "a", "" and "b". An empty file gives no words.
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\0', start);
            words.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return words;
    }

    std::string dir_;
};

TEST_F(InstallableApplicationTest, ReadsARegistryFileFromEachPlace) {
    const std::string folder = vela_test::ExecutableDirectory();
    // One object serves the whole test, so the changing answers also show that the location is
    // looked up again on each call, not remembered.
    HelperApplication app;
    EXPECT_EQ(folder, Text(app.GetInstalledLocation()));
    EXPECT_TRUE(app.IsInstalled());
    const auto version = app.GetInstalledVersion();
    EXPECT_EQ(3, version.GetMajorVersion());
    EXPECT_EQ(1, version.GetMinorVersion());
    EXPECT_EQ(2, version.GetBuild());
    EXPECT_EQ(0, version.GetRevision());

    // Without $VELA_REGISTRY_DIR: $XDG_CONFIG_HOME/vela/registry, else ~/.config/vela/registry.
    unsetenv("VELA_REGISTRY_DIR");
    const char* savedHome = std::getenv("HOME");
    // Copied before HOME is changed, because setting a variable may invalidate the pointer getenv
    // returned.
    const std::string home = savedHome ? savedHome : "";
    vela_test::SetEnvironment("XDG_CONFIG_HOME", dir_ + "/xdg");
    vela_test::SetEnvironment("HOME", dir_ + "/home");
    EXPECT_FALSE(app.IsInstalled());
    WriteFile(dir_ + "/home/.config/vela/registry/HKEY_CURRENT_USER.reg", RegistryFile("/home"));
    EXPECT_FALSE(app.IsInstalled()) << "the home folder is used only without XDG_CONFIG_HOME";
    // Each file names a different folder, so the location returned tells which file was read.
    WriteFile(dir_ + "/xdg/vela/registry/HKEY_CURRENT_USER.reg", RegistryFile("/xdg"));
    EXPECT_EQ("/xdg", Text(app.GetInstalledLocation()));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ("/home", Text(app.GetInstalledLocation()));
    // SetUp does not set HOME, so it has to be put back here for later tests.
    vela_test::SetEnvironment("HOME", home);
}

TEST_F(InstallableApplicationTest, RegistryFileThatIsNotARegularFileIsNotRead) {
    // A FIFO nobody writes, itself and behind a link: the reads end at once, finding nothing.
    const std::string file = dir_ + "/HKEY_CURRENT_USER.reg";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const bool link : {false, true}) {
        // Both mkfifo and symlink fail on an existing name: the first round removes SetUp's file,
        // the second the FIFO of the first.
        std::remove(file.c_str());
        ASSERT_EQ(0, link ? symlink(fifo.c_str(), file.c_str()) : mkfifo(file.c_str(), 0600));
        HelperApplication app;
        EXPECT_FALSE(app.IsInstalled()) << (link ? "link" : "fifo");
        EXPECT_EQ("", Text(app.GetInstalledLocation()));
    }
    // A NUL inside the value: not found, so nothing is launched from a shortened path.
    std::remove(file.c_str());
    // The NUL is appended as a std::string of length one, because converting a plain literal would
    // stop at it.
    WriteFile(file,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Vela Tests\\Helper]\r\n"
              "\"InstallDir\"=\"/usr/bin/id" +
                  std::string(1, '\0') + "\"\r\n");
    HelperApplication app("id");
    EXPECT_FALSE(app.IsInstalled());
    EXPECT_EQ(-1, app.LaunchApplication(""));
}

TEST_F(InstallableApplicationTest, LaunchedHelperGetsExactlyTheWords) {
    // A descriptor the client leaves inheritable is not handed to the launched program.
    int leaked[2];
    // Plain pipe() sets no close-on-exec flag, so both ends would be inherited unless the launch
    // prevents it. They stay open until the last launch has reported.
    ASSERT_EQ(0, pipe(leaked));
    HelperApplication app;
    // The words of every case of the shared table; the last launch stays for the checks below.
    int pid = 0;
    std::string info;
    for (const vela_test::LaunchWordsCase& c : vela_test::LaunchWordsCases()) {
        // The previous helper is still waiting, so it is ended and seen gone before its report
        // files are removed and the next one starts.
        if (pid > 0) {
            vela_test::EndProcess(pid);
            EXPECT_TRUE(vela_test::WaitFor([&] { return !vela_test::ProcessRuns(pid); }));
        }
        // A leftover .info would satisfy the wait in HelperWords at once, and the old words would
        // be compared.
        std::remove((dir_ + "/out.info").c_str());
        std::remove((dir_ + "/out.args").c_str());
        pid = app.LaunchApplication(c.arguments);
        ASSERT_GT(pid, 0) << c.arguments;
        Words expected = {kHelper};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(expected, HelperWords(info)) << c.arguments;
    }
    close(leaked[0]);
    close(leaked[1]);

    // "pid sid ppid fds": its own session, not our child, no descriptor above 2.
    std::istringstream fields(info);
    int reportedPid = 0, session = 0, parent = 0;
    std::string descriptors;
    // With no extra descriptors the line has three fields, so "812 812 1" leaves the last
    // extraction without input and `descriptors` empty.
    fields >> reportedPid >> session >> parent >> descriptors;
    EXPECT_EQ(pid, reportedPid);
    EXPECT_NE(vela_test::CurrentSessionId(), session);
    EXPECT_NE(vela_test::CurrentProcessId(), parent);
    EXPECT_EQ("", descriptors);

    EXPECT_TRUE(app.IsRunning());
    bool listed = false;
    for (const auto& process : Utils::GetRunningProcesses()) {
        // Both id and name must match, as another process could carry the same name.
        listed = listed || (process.processId == pid && Text(process.name) == kHelper);
    }
    EXPECT_TRUE(listed) << "the process list names the helper by its executable's file name";
    // Checked while the helper still runs, so it proves the launch detached it, not merely that it
    // was reaped.
    EXPECT_FALSE(vela_test::HasChildProcesses());

    vela_test::EndProcess(pid);
    EXPECT_TRUE(vela_test::WaitFor([&] { return !vela_test::ProcessRuns(pid); }));
}

// The launched program runs in its install folder, whichever folder the client is in, also when
// the client names the program by a path relative to its own folder.
TEST_F(InstallableApplicationTest, LaunchedProgramStartsInItsOwnFolder) {
    vela_test::SetEnvironment("VELA_ARGS_MODE", "exit");
    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    const std::string folder = vela_test::ExecutableDirectory();
    const std::string parent = folder.substr(0, folder.rfind('/'));
    // For the folder /b/tests/bin, `parent` is /b/tests and `relative` is bin/vela_args_helper,
    // which resolves only from `parent`. The last case would fail if the path were looked up after
    // changing to the program's folder.
    const std::string relative = folder.substr(folder.rfind('/') + 1) + "/" + kHelper;
    const struct {
        std::string clientFolder;
        bool byApplication;
    } cases[] = {{dir_, true}, {"/", true}, {parent, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, chdir(c.clientFolder.c_str()));
        std::remove((dir_ + "/out.info").c_str());
        const int pid = c.byApplication ? HelperApplication().LaunchApplication("")
                                        : Utils::LaunchProcess(relative.c_str(), kHelper, "");
        EXPECT_GT(pid, 0) << c.clientFolder;
        std::string info;
        EXPECT_EQ(Words{kHelper}, HelperWords(info)) << c.clientFolder;
        // Links in the folder's path are resolved before comparing with the working directory the
        // helper reports. realpath allocates the result, hence the free, which accepts null.
        char* real = realpath(folder.c_str(), nullptr);
        EXPECT_EQ(std::string(real != nullptr ? real : folder.c_str()), ReadAll(dir_ + "/out.cwd"))
            << "launched from " << c.clientFolder;
        std::free(real);
        EXPECT_TRUE(vela_test::WaitFor([&] { return !vela_test::ProcessRuns(pid); }));
    }
    // The working directory belongs to the whole process, so later tests would inherit the last
    // case's folder.
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(InstallableApplicationTest, ExitedLaunchIsNotLeftAZombie) {
    vela_test::SetEnvironment("VELA_ARGS_MODE", "exit");
    HelperApplication app;
    const int pid = app.LaunchApplication("");
    ASSERT_GT(pid, 0);
    std::string info;
    EXPECT_EQ(Words{kHelper}, HelperWords(info));
    EXPECT_TRUE(vela_test::WaitFor([&] { return !vela_test::ProcessRuns(pid); }));
    // Neither the program nor the intermediate process waits to be reaped by us.
    EXPECT_FALSE(vela_test::HasChildProcesses());
    // An unreaped direct child would still name this process as its parent.
    EXPECT_NE(vela_test::CurrentProcessId(), vela_test::ParentProcessId(pid));
}

TEST_F(InstallableApplicationTest, NothingStartedGivesMinusOne) {
    EXPECT_EQ(-1, HelperApplication("no_such_program").LaunchApplication(""));
    const std::string notExecutable = dir_ + "/HKEY_CURRENT_USER.reg";
    // In turn: a regular file created without execute permission, a directory, a path that does
    // not exist, and an empty path.
    const std::string paths[] = {notExecutable, dir_, dir_ + "/missing", ""};
    for (const std::string& path : paths) {
        EXPECT_EQ(-1, Utils::LaunchProcess(path.c_str(), "x", "")) << path;
    }
    // Failed launches must not leave an intermediate process behind either.
    EXPECT_FALSE(vela_test::HasChildProcesses());
}

}  // namespace
