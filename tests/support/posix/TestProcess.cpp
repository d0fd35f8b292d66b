/*
 * Starts helper programs with posix_spawn and reaps them with waitpid, beside small queries about
 * the test process itself. Running, Wait and Kill share reaped_ and status_: whichever call
 * collects the child first stores its exit code, and later calls leave the pid alone. A global
 * object gives the program a new VELA_PIPE_DIR during static initialization, unless one is set,
 * and removes it at exit.
 */
#include "support/TestProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "support/TestEnvironment.h"

extern char** environ;

namespace vela_test {

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            // Each thread is one directory here; names starting with a dot are "." and "..".
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

bool PipesAreByteStreams() {
    return true;
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // The program is taken as a path, without a PATH search, and an error comes back as the
    // result, not in errno.
    const int failed = posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    pid_ = static_cast<int>(pid);
    handle_ = nullptr;  // POSIX needs no process handle: the pid is enough.
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        Kill();
    }
}

bool ChildProcess::Running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs. Getting the pid back means this call has collected it,
    // so the status must be kept now: a second waitpid could not fetch it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void ChildProcess::Kill() {
    if (reaped_) {
        return;
    }
    kill(pid_, SIGKILL);
    // The signal only ends the child; Wait removes the zombie and stores -1 for a death by signal.
    Wait();
}

void ChildProcess::Terminate() {
    if (!reaped_) {
        kill(pid_, SIGTERM);
    }
}

int ChildProcess::Wait() {
    if (!reaped_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

// Every integration test program gets a private pipe directory, so that runs never meet.
namespace {
struct PrivatePipeDirectory {
    PrivatePipeDirectory() {
        // A directory set by the caller is used as it is, and made stays empty, so the destructor
        // deletes only what was created here.
        if (std::getenv("VELA_PIPE_DIR") == nullptr) {
            char pattern[] = "/tmp/vela-test-XXXXXX";
            if (const char* dir = mkdtemp(pattern)) {
                setenv("VELA_PIPE_DIR", dir, 1);
                made = dir;
            }
        }
    }
    // Servers remove their own sockets; a test that died may have left some behind.
    ~PrivatePipeDirectory() {
        if (made.empty()) {
            return;
        }
        if (DIR* listing = opendir(made.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    unlink((made + "/" + name).c_str());
                }
            }
            closedir(listing);
        }
        // rmdir takes only an empty directory, hence the loop before it.
        rmdir(made.c_str());
    }
    std::string made;
} privatePipeDirectory;
}  // namespace

}  // namespace vela_test
