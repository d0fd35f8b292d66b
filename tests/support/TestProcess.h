#ifndef VELA_TESTS_TESTPROCESS_H
#define VELA_TESTS_TESTPROCESS_H

// Child processes for the integration tests (one implementation per system).

#include <string>
#include <vector>

namespace vela_test {

int CurrentProcessId();

// The threads this process has now.
int ThreadCount();

// Sets an environment variable for this process and the children it starts.
void SetEnvironment(const std::string& name, const std::string& value);

// A program started by a test with the given words (the program path first); killed and
// reaped on destruction if still running.
class ChildProcess {
public:
    // With `quiet`, the child's standard output goes to the null device.
    explicit ChildProcess(const std::vector<std::string>& argv, bool quiet = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    bool Running();
    // Ends the process at once (SIGKILL / TerminateProcess) and reaps it.
    void Kill();
    // Asks the process to end (SIGTERM / console Ctrl-C) without waiting.
    void Terminate();
    // Waits for the process to end and returns its exit status (-1 when killed by a signal).
    int Wait();

private:
    int pid_ = -1;
    void* handle_ = nullptr;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace vela_test

#endif
