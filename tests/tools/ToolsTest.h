#ifndef VELA_TESTS_TOOLS_TOOLSTEST_H
#define VELA_TESTS_TOOLS_TOOLSTEST_H

// The fixture of the tools' tests: vela-server, vela-cli and the quickstart as real processes,
// each test in a private folder that holds the pipes, the registry file and every output.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ToolHarness.h"

namespace vela_tools_test {

// What a tool that ran to its end left: its exit status and its two outputs.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Contains(const std::string& text, const std::string& part);

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of this test's folder.
    std::string Path(const std::string& name) const;
    // A pipe name that no other test uses, also when they run at once.
    static std::string Pipe(const std::string& prefix);

    // Runs the tool words[0] ("vela-cli", or a program's path) with the rest of the words to its
    // end, `input` on its
    // standard input; a tool still running after `timeout` (scaled) is killed and fails the test.
    Result Run(std::vector<std::string> words, const std::string& input = std::string(),
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    std::string folder_;
    int runs_ = 0;
    friend class Server;
};

// A vela-server started by a test with --ready-file, waited for until it serves, and stopped
// by removing that file (its destructor stops it the same way, then by force).
class Server {
public:
    Server(ToolsTest& test, const std::string& pipe, std::vector<std::string> options = {},
           bool pipeInput = false);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // True once it serves; false (with a test failure) when it ended or did not serve in time.
    bool Serving() const { return serving_; }
    const std::string& Name() const { return pipe_; }
    // What it printed so far: the exchanges (standard output), its messages (standard error).
    std::string Log() const;
    std::string Messages() const;
    ToolProcess& Process() { return *process_; }

    // Removes the ready file and waits for the end; returns the exit status (-1: still runs).
    int Stop();
    // Sends a signal (POSIX) and waits for the end; returns the exit status.
    int StopWith(int signal);

private:
    int AwaitEnd();

    std::string pipe_;
    std::string ready_;
    std::string log_;
    std::string messages_;
    std::unique_ptr<ToolProcess> process_;
    bool serving_ = false;
};

}  // namespace vela_tools_test

#endif
