// Whom the pipes trust on POSIX: only a server of this user, only in a private directory, only
// under a name that stays inside it; and no descriptor the libraries open reaches a process
// started from the client.

#include <VelaCore/Communication/Pipes/PipeServer.h>
#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Process/Utils.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::Communication::Pipes::PipeServer;
using Corvane::Wexel::Vela::Communication::Pipes::Utils;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy;

using vela_test::Proxy;

constexpr uid_t kNobody = 65534;

std::string PipeDir() {
    return std::getenv("VELA_PIPE_DIR");
}

// True when OpenPipe gives a handle (closed again at once).
bool Opens(const std::string& name) {
    void* handle = Utils::OpenPipe(VelaString(name.c_str()));
    Utils::ClosePipe(handle);
    return handle != nullptr;
}

// Points VELA_PIPE_DIR elsewhere for one test.
class PipeDirectoryOverride {
public:
    explicit PipeDirectoryOverride(const std::string& directory) : previous_(PipeDir()) {
        setenv("VELA_PIPE_DIR", directory.c_str(), 1);
    }
    ~PipeDirectoryOverride() { setenv("VELA_PIPE_DIR", previous_.c_str(), 1); }

private:
    std::string previous_;
};

// A fresh private directory, removed again (with what is left in it) at the end of its scope.
class TempDirectory {
public:
    TempDirectory() {
        char pattern[] = "/tmp/vela-dir-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDirectory() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Connects to a socket path without any of the library's checks; -1 when nobody listens.
int RawConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(Security, ServerOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a server under another user id (uid " << kNobody << ")";
    }
    const std::string name = vela_test::UniquePipeName("foreign");
    const std::string path = PipeDir() + "/" + name;
    vela_test::ChildProcess server(
        {vela_test::ExecutableDirectory() + "/vela_foreign_server", path, std::to_string(kNobody)});
    int probe = -1;
    ASSERT_TRUE(vela_test::WaitFor([&] { return (probe = RawConnect(path)) >= 0; }));
    // The server listens in our private directory, and it is not us.
    ucred peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(0, getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size));
    close(probe);
    ASSERT_EQ(kNobody, peer.uid);

    EXPECT_FALSE(Opens(name));
    // A server of this user under the same directory is taken.
    const std::string own = vela_test::UniquePipeName("own");
    PipeServer ownServer{VelaString(own.c_str())};
    EXPECT_TRUE(Opens(own));
}

TEST(Security, PipeDirectoryThatIsNotPrivateIsRefused) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& directory)> spoil;
    } cases[] = {
        {"open to group", false, [](const std::string& d) { chmod(d.c_str(), 0750); }},
        {"open to others", false, [](const std::string& d) { chmod(d.c_str(), 0701); }},
        {"writable by all", false, [](const std::string& d) { chmod(d.c_str(), 01777); }},
        {"owned by someone else", true,
         [](const std::string& d) { ASSERT_EQ(0, chown(d.c_str(), kNobody, kNobody)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to give the directory away\n", c.what);
            continue;
        }
        TempDirectory temp;
        const std::string& directory = temp.Path();
        PipeDirectoryOverride override(directory);
        const std::string name = vela_test::UniquePipeName("dir");
        PipeServer server{VelaString(name.c_str())};
        ASSERT_TRUE(Opens(name));

        c.spoil(directory);
        EXPECT_FALSE(Opens(name));
        EXPECT_THROW(PipeServer{VelaString("another")}, std::runtime_error);

        // Made private again, the same server is reached: the directory alone decided.
        ASSERT_EQ(0, chown(directory.c_str(), geteuid(), getegid()));
        ASSERT_EQ(0, chmod(directory.c_str(), 0700));
        EXPECT_TRUE(Opens(name));
    }
}

TEST(Security, PipeDirectoryThatIsALinkIsRefused) {
    TempDirectory temp;
    const std::string& real = temp.Path();
    const std::string name = vela_test::UniquePipeName("link");
    std::unique_ptr<PipeServer> server;
    {
        PipeDirectoryOverride override(real);
        server = std::make_unique<PipeServer>(VelaString(name.c_str()));
        ASSERT_TRUE(Opens(name));
    }
    const std::string link = real + "-link";
    ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
    {
        PipeDirectoryOverride override(link);
        EXPECT_FALSE(Opens(name));
        EXPECT_THROW(PipeServer{VelaString("another")}, std::runtime_error);
    }
    unlink(link.c_str());
}

TEST(Security, NamesThatLeaveTheDirectoryOrOverflowTheAddressOpenNothing) {
    // A server in the parent of the pipe directory: a name that climbs to it must not reach it.
    const std::string parent = PipeDir().substr(0, PipeDir().rfind('/'));
    const std::string outside = vela_test::UniquePipeName("outside");
    const std::string outsidePath = parent + "/" + outside;
    vela_test::ChildProcess escapee({vela_test::ExecutableDirectory() + "/vela_foreign_server",
                                     outsidePath, std::to_string(geteuid())});
    ASSERT_TRUE(vela_test::WaitFor([&] {
        const int fd = RawConnect(outsidePath);
        close(fd);
        return fd >= 0;
    }));
    EXPECT_FALSE(Opens("../" + outside));
    EXPECT_FALSE(Opens(outsidePath));
    unlink(outsidePath.c_str());

    // The longest name whose path fits a socket address works; one byte more opens nothing.
    const std::size_t longest = sizeof(sockaddr_un{}.sun_path) - 1 - PipeDir().size() - 1;
    const std::string fits(longest, 'n');
    PipeServer server{VelaString(fits.c_str())};
    EXPECT_TRUE(Opens(fits));
    EXPECT_FALSE(Opens(fits + "n"));
    EXPECT_THROW(PipeServer{VelaString((fits + "n").c_str())}, std::runtime_error);
}

// What each open descriptor of this process refers to.
std::set<std::string> OwnSockets() {
    std::set<std::string> sockets;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory)) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            sockets.insert(target);
        }
    }
    closedir(directory);
    return sockets;
}

TEST(Security, NoDescriptorReachesAStartedProcess) {
    const std::string pipe = vela_test::UniquePipeName("cloexec");
    vela_test::TestServer server(pipe);
    Proxy proxy(pipe);
    proxy.RegisterClient("{}");  // The request pipe is open, and the server holds its end.
    const std::string raw = vela_test::UniquePipeName("raw");
    PipeServer rawServer{VelaString(raw.c_str())};
    void* client = Utils::OpenPipe(VelaString(raw.c_str()));
    void* served = rawServer.Accept();
    ASSERT_NE(nullptr, served);
    const std::set<std::string> ours = OwnSockets();
    ASSERT_GE(ours.size(), 5u);  // Two listening sockets and three connection ends at least.

    // Checks the listing that vela_list_fds wrote to `listing`.
    auto expectNoneOfOurs = [&](const std::string& listing, const char* how) {
        SCOPED_TRACE(how);
        std::ifstream in(listing);
        std::string number, target;
        int lines = 0;
        while (in >> number >> target) {
            ++lines;
            EXPECT_EQ(0u, ours.count(target))
                << "descriptor " << number << " (" << target << ") reached the child";
        }
        EXPECT_GE(lines, 1);
        unlink(listing.c_str());
    };
    const std::string helper = vela_test::ExecutableDirectory() + "/vela_list_fds";

    // posix_spawn closes nothing of its own accord: only close-on-exec keeps them out.
    const std::string spawned = PipeDir() + "/fds-spawned";
    vela_test::ChildProcess child({helper, spawned});
    ASSERT_EQ(0, child.Wait());
    expectNoneOfOurs(spawned, "posix_spawn");

    // The platform's own launch, whose process outlives us: wait for its listing to appear.
    const std::string launched = PipeDir() + "/fds-launched";
    namespace Process = Corvane::Wexel::Vela::Process;
    ASSERT_GT(Process::Utils::LaunchProcess(VelaString(helper.c_str()), "vela_list_fds",
                                            VelaString(launched.c_str())),
              0);
    ASSERT_TRUE(vela_test::WaitFor([&] { return access(launched.c_str(), F_OK) == 0; }));
    expectNoneOfOurs(launched, "LaunchProcess");
    Utils::ClosePipe(client);
    Utils::ClosePipe(served);
}

}  // namespace
