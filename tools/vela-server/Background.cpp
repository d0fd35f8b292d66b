#include "Background.h"

#include <chrono>
#include <cstdio>

#include "Process.h"
#include "ReadyFile.h"
#include "StopSignal.h"
#include "TextFile.h"

namespace vela_server {

using vela_tools::Process;
using vela_tools::ReadyFile;
using vela_tools::StopSignal;

namespace {

// Long enough for a loaded machine under Wine, short enough that a broken start fails a test
// run instead of hanging it.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kStopBound = std::chrono::seconds(30);
// Passed to StopSignal::WaitFor, which serves as the pause of both loops, so they notice a stop
// without a separate sleep.
constexpr auto kPoll = std::chrono::milliseconds(20);

// Shows the reason when the log cannot be read; the caller's own error and status stay as they
// are.
void ShowLog(const std::string& log) {
    std::string text;
    std::string error;
    if (vela_tools::TextFile::Read(log, "log", text, error)) {
        std::fprintf(stderr, "vela-server: its log (%s):\n%s", log.c_str(), text.c_str());
    } else {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
    }
}

}  // namespace

int Background::Start(const ServerOptions& options, std::vector<std::string> arguments) {
    std::string error;
    // A file left by an earlier run must not be taken for this server's.
    std::string stale;
    ReadyFile::TakeExit(options.readyFile, stale);
    if (!ReadyFile::Remove(options.readyFile, error)) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        return 1;
    }
    for (std::string& word : arguments) {
        if (word == "--background") {
            word = "--in-background";
        }
    }
    const std::string self = Process::ExecutablePath();
    const std::string log = options.logFile.empty() ? options.readyFile + ".log" : options.logFile;
    const int id = self.empty() ? -1 : Process::StartInBackground(self, arguments, log, error);
    if (id < 0) {
        std::fprintf(stderr, "vela-server: %s\n",
                     self.empty() ? "cannot find its own program file" : error.c_str());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    for (;;) {
        std::string unread;
        if (ReadyFile::Read(options.readyFile, unread) == id) {
            std::fprintf(stderr,
                         "vela-server: serving pipe %s in the background (process %d); stop it "
                         "with: vela-server --stop %s\n",
                         options.pipe.c_str(), id, options.readyFile.c_str());
            return 0;
        }
        if (!Process::Runs(id)) {
            std::fprintf(stderr,
                         "vela-server: the server in the background ended before it "
                         "served\n");
            ShowLog(log);
            return 1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Process::End(id);
            std::fprintf(stderr,
                         "vela-server: the server in the background (process %d) did not serve "
                         "within %lld s; ended it\n",
                         id, static_cast<long long>(kStartBound.count()));
            ShowLog(log);
            return 1;
        }
        // A stop asked of the start ends the server that it was starting.
        if (StopSignal::WaitFor(kPoll)) {
            Process::End(id);
            std::fprintf(stderr,
                         "vela-server: stopped before the server in the background "
                         "served; ended it\n");
            return 1;
        }
    }
}

int Background::Stop(const std::string& readyFile) {
    std::string error;
    const int id = ReadyFile::Read(readyFile, error);
    if (id < 0) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        return 1;
    }
    const bool ran = Process::Runs(id);
    if (!ReadyFile::Remove(readyFile, error)) {
        std::fprintf(stderr, "vela-server: %s\n", error.c_str());
        return 1;
    }
    if (!ran) {
        std::fprintf(stderr, "vela-server: the server of %s (process %d) had already ended\n",
                     readyFile.c_str(), id);
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (Process::Runs(id)) {
        if (std::chrono::steady_clock::now() > deadline) {
            Process::End(id);
            std::fprintf(stderr, "vela-server: process %d did not stop within %lld s; ended it\n",
                         id, static_cast<long long>(kStopBound.count()));
            return 1;
        }
        if (StopSignal::WaitFor(kPoll)) {
            std::fprintf(stderr, "vela-server: stopped while waiting for process %d to end\n", id);
            return 1;
        }
    }
    // What the server said of its end: a replay that found requests it had no answer for.
    std::string verdict;
    const int status = ReadyFile::TakeExit(readyFile, verdict);
    if (status > 0) {
        std::fprintf(stderr, "%svela-server: the server of %s ended with exit status %d\n",
                     verdict.c_str(), readyFile.c_str(), status);
        return 1;
    }
    return 0;
}

}  // namespace vela_server
