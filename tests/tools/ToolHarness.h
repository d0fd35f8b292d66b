#ifndef VELA_TESTS_TOOLS_TOOLHARNESS_H
#define VELA_TESTS_TOOLS_TOOLHARNESS_H

// What the tools' tests need of the system, one implementation per system (posix/, win32/):
// running a tool with its output in files and its input from a pipe, and an installed
// application's registry values.

#include <chrono>
#include <string>
#include <vector>

namespace vela_tools_test {

// A tool started by a test: standard output and standard error go to the files given (read them
// at any time), standard input comes from a pipe that the test writes (with `pipeInput`) or from
// the null device. Killed and reaped on destruction if still running.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                const std::string& errorFile, bool pipeInput = false);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    int Id() const { return id_; }
    // Writes to its standard input; false once it reads no more.
    bool Write(const std::string& text);
    void CloseInput();
    // Waits at most `timeout` for it to end; false when it still runs.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool Running() { return !WaitFor(std::chrono::milliseconds(0)); }
    // Its exit status once it has ended: the code it exited with, or 128 + the signal number.
    int Status() const { return status_; }
    // Its peak resident memory in KiB once it has ended; -1 where the system does not say.
    long PeakKiB() const { return peakKiB_; }
    // POSIX: sends the signal. Elsewhere it ends the process at once.
    void Signal(int number);
    void Kill();

private:
    int id_ = -1;
    [[maybe_unused]] void* process_ = nullptr;  // Windows: the process handle
    long long input_ = -1;  // the write end of the input pipe (a descriptor or a handle)
    bool ended_ = false;
    int status_ = -1;
    long peakKiB_ = -1;
};

// The program file of a tool built beside the tests ("vela-server" -> ".../vela-server.exe").
std::string ToolPath(const std::string& name);

// Records an installed application under HKEY_CURRENT_USER\`key`: the values InstallDir and
// Version (in the registry file of $VELA_REGISTRY_DIR on POSIX, in the registry on Windows).
void SetInstalled(const std::string& key, const std::string& folder, const std::string& version);
void RemoveInstalled(const std::string& key);

// True where pipes are socket files in $VELA_PIPE_DIR that a test can look at.
bool PipesAreSocketFiles();

}  // namespace vela_tools_test

#endif
