/*
 * Runs the tools as child processes in a folder made for each test and reads their output back
 * from files there. SetUp has to come first: paths are built from its folder, and the tools
 * inherit the two environment variables it sets. Run takes a tool to its end, while Server keeps
 * one running beside the test. The ready file links the two sides: its appearance tells that the
 * server serves, its removal asks it to stop, and TearDown finds leftover servers by it.
 */
#include "ToolsTest.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/TestEnvironment.h"
#include "support/TestProcess.h"

namespace vela_tools_test {

namespace fs = std::filesystem;

// Binary mode keeps line ends as the tool wrote them. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(fs::u8path(path), std::ios::binary | std::ios::trunc);
    file << text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void ToolsTest::SetUp() {
    // The process id keeps test programs running at once apart, the counter the tests within one:
    // process 4711 gets vela-tools-4711-1, then vela-tools-4711-2.
    static std::atomic<int> count{0};
    const fs::path folder =
        fs::temp_directory_path() / ("vela-tools-" + std::to_string(vela_test::CurrentProcessId()) +
                                     "-" + std::to_string(++count));
    fs::create_directories(folder / "pipes");
    fs::create_directories(folder / "registry");
    // `replace` also drops the rights of group and others, leaving the pipes folder to its owner.
    fs::permissions(folder / "pipes", fs::perms::owner_all, fs::perm_options::replace);
    folder_ = folder.u8string();
    vela_test::SetEnvironment("VELA_PIPE_DIR", Path("pipes"));
    vela_test::SetEnvironment("VELA_REGISTRY_DIR", Path("registry"));
}

void ToolsTest::TearDown() {
    // A server that a failed test left running in the background still has its ready file:
    // stopped here, so that it holds neither its pipe nor (under Wine) the test's output.
    std::error_code ignored;
    // Run adds its own output files to the folder while it is being listed; they end in .out and
    // .err, so the check below passes over them.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(folder_), ignored)) {
        if (entry.path().extension() == ".ready") {
            Run({"vela-server", "--stop", entry.path().u8string()});
        }
    }
    fs::remove_all(fs::u8path(folder_), ignored);
}

std::string ToolsTest::Path(const std::string& name) const {
    return (fs::u8path(folder_) / fs::u8path(name)).u8string();
}

std::string ToolsTest::Pipe(const std::string& prefix) {
    return vela_test::UniquePipeName(prefix);
}

Result ToolsTest::Run(std::vector<std::string> words, const std::string& input,
                      std::chrono::milliseconds timeout) {
    // A word without a slash is a tool beside the tests; one with a slash is used as a path
    // unchanged.
    if (words.at(0).find_first_of("/\\") == std::string::npos) {
        words[0] = ToolPath(words[0]);
    }
    const std::string name = std::to_string(++runs_);
    const std::string out = Path(name + ".out");
    const std::string err = Path(name + ".err");
    ToolProcess tool(words, out, err, true);
    // The whole input is written before anything is read. This cannot lock up on the tool's
    // output, which goes to files and not to a pipe. The result is ignored, as a tool may end
    // without reading its input.
    tool.Write(input);
    tool.CloseInput();
    Result result;
    if (!tool.WaitFor(vela_test::Scaled(timeout))) {
        tool.Kill();
        ADD_FAILURE() << words[0] << " still ran after " << timeout.count() << " ms";
    }
    // After a timeout this is the status of the killed tool, and the files hold what it had
    // printed until then.
    result.status = tool.Status();
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

Server::Server(ToolsTest& test, const std::string& pipe, std::vector<std::string> options,
               bool pipeInput)
    : pipe_(pipe),
      ready_(test.Path(pipe + ".ready")),
      log_(test.Path(pipe + ".log")),
      messages_(test.Path(pipe + ".messages")) {
    std::vector<std::string> words{ToolPath("vela-server"), "--pipe", pipe, "--ready-file", ready_};
    words.insert(words.end(), options.begin(), options.end());
    process_.reset(new ToolProcess(words, log_, messages_, pipeInput));
    // Waits for the file or the end of the process, so a server that fails at the start is
    // reported without using up the minute.
    const bool ready =
        vela_test::WaitFor([&] { return fs::exists(fs::u8path(ready_)) || !process_->Running(); },
                           std::chrono::seconds(60));
    // The wait also succeeds for a process that has ended, hence the second look.
    serving_ = ready && process_->Running();
    if (!serving_) {
        ADD_FAILURE() << "vela-server on " << pipe << " does not serve: " << Messages();
    }
}

// Stop gives -1 for a server that still runs after the wait, and then it is killed.
Server::~Server() {
    if (process_->Running() && Stop() == -1) {
        process_->Kill();
    }
}

std::string Server::Log() const {
    return ReadFile(log_);
}

std::string Server::Messages() const {
    return ReadFile(messages_);
}

int Server::AwaitEnd() {
    if (!process_->WaitFor(vela_test::Scaled(std::chrono::seconds(30)))) {
        ADD_FAILURE() << "vela-server on " << pipe_ << " does not stop";
        return -1;
    }
    return process_->Status();
}

// A ready file that is already gone is no error, so a second call just returns the same status.
int Server::Stop() {
    std::error_code ignored;
    fs::remove(fs::u8path(ready_), ignored);
    return AwaitEnd();
}

int Server::StopWith(int signal) {
    process_->Signal(signal);
    return AwaitEnd();
}

}  // namespace vela_tools_test
