/*
 * Starts a tool with posix_spawn, feeds it through a pipe and collects its end with wait4, which
 * gives the exit status and the memory use in one call. WaitFor is the one place that reaps: Kill
 * and the destructor go through it, and the `ended_` it sets stops later signals. The registry is
 * a single text file in the folder named by VELA_REGISTRY_DIR, rewritten whole on each call.
 */
#include "ToolHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/TestEnvironment.h"

extern char** environ;

namespace vela_tools_test {

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                         const std::string& errorFile, bool pipeInput) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    // posix_spawn finds the end of the arguments by this null pointer. The others point into
    // `argv`, which outlives the call.
    words.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    // With O_CLOEXEC the child loses both original ends at exec; otherwise it would hold the write
    // end of its own input and never see it end. The copy that dup2 makes as standard input does
    // not carry the flag and stays open.
    if (pipeInput && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The first word is taken as a path, with no search in PATH. The error comes back as the
    // result, not in errno.
    const int failure = posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeInput) {
        // With the read end left to the child alone, a write after the child has gone fails
        // instead of filling the pipe.
        close(pipeEnds[0]);
    }
    if (failure != 0) {
        if (pipeInput) {
            // The destructor does not run when a constructor throws, so the write end is closed
            // here.
            close(pipeEnds[1]);
        }
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    id_ = static_cast<int>(pid);
    // Stays -1 without a pipe; CloseInput then does nothing and Write fails for any text that is
    // not empty.
    input_ = pipeEnds[1];
}

ToolProcess::~ToolProcess() {
    Kill();
    CloseInput();
}

bool ToolProcess::Write(const std::string& text) {
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from `done`.
    while (done < text.size() && input_ >= 0) {
        const ssize_t wrote =
            write(static_cast<int>(input_), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;  // EPIPE: the tests ignore SIGPIPE
        }
        done += static_cast<std::size_t>(wrote);
    }
    return done == text.size();
}

void ToolProcess::CloseInput() {
    if (input_ >= 0) {
        close(static_cast<int>(input_));
        // Makes a second call harmless: the number may by then belong to another open file.
        input_ = -1;
    }
}

// Asks every 5 ms. The child is looked at before the deadline, so a timeout of zero still asks
// once, which is what Running() relies on.
bool ToolProcess::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        int status = 0;
        struct rusage usage {};
        const pid_t got = wait4(static_cast<pid_t>(id_), &status, WNOHANG, &usage);
        if (got == static_cast<pid_t>(id_)) {
            ended_ = true;
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            peakKiB_ = usage.ru_maxrss;
            break;
        }
        if (got < 0 && errno != EINTR) {
            // The status stays -1 here, since no exit code was obtained.
            ended_ = true;  // not a child any more: nothing to wait for
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ToolProcess::Signal(int number) {
    // Once the child is reaped, the system may give its id to another process.
    if (!ended_) {
        kill(static_cast<pid_t>(id_), number);
    }
}

void ToolProcess::Kill() {
    // An id of -1 or 0 would make kill() address many processes at once.
    if (!ended_ && id_ > 0) {
        kill(static_cast<pid_t>(id_), SIGKILL);
        WaitFor(std::chrono::hours(1));
    }
}

std::string ToolPath(const std::string& name) {
    return vela_test::ExecutableDirectory() + "/" + name;
}

void SetInstalled(const std::string& key, const std::string& folder, const std::string& version) {
    const char* directory = std::getenv("VELA_REGISTRY_DIR");
    // The file is truncated, so it holds one application at a time.
    std::ofstream file(std::string(directory ? directory : ".") + "/HKEY_CURRENT_USER.reg",
                       std::ios::binary | std::ios::trunc);
    std::string escaped;
    for (const char c : folder) {
        // Quotes and backslashes get a backslash in front, as .reg text needs: C:\App is written
        // as C:\\App.
        escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    }
    file << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" << key << "]\r\n"
         << "\"InstallDir\"=\"" << escaped << "\"\r\n\"Version\"=\"" << version << "\"\r\n";
}

// The key is not looked at: the whole file goes, as SetInstalled keeps just one application in it.
void RemoveInstalled(const std::string&) {
    const char* directory = std::getenv("VELA_REGISTRY_DIR");
    std::remove((std::string(directory ? directory : ".") + "/HKEY_CURRENT_USER.reg").c_str());
}

bool PipesAreSocketFiles() {
    return true;
}

}  // namespace vela_tools_test
