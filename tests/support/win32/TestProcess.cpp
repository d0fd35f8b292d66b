/*
 * Starts helper programs with CreateProcessA and follows them through the process handle, which
 * stays open until the destructor closes it. Wait alone reads the exit code and sets reaped_;
 * Running and Kill go through it, and Kill then replaces the code with -1. The free functions set
 * the environment, count threads and find the folder of the running program.
 */
#include <windows.h>

#include <tlhelp32.h>

#include <stdexcept>

#include "common/CommandLine.h"
#include "support/TestEnvironment.h"
#include "support/TestProcess.h"

namespace vela_test {

int CurrentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    // The C runtime keeps its own copy of the environment, which getenv reads.
    _putenv_s(name.c_str(), value.c_str());
}

int ThreadCount() {
    // A thread snapshot covers the whole system whatever process id is passed, so the loop filters
    // by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

bool PipesAreByteStreams() {
    return false;
}

std::string ExecutableDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size.
    if (length == 0 || length == MAX_PATH) {
        return ".";
    }
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/"));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool quiet) {
    std::string program = argv.at(0);
    if (program.size() < 4 || program.compare(program.size() - 4, 4, ".exe") != 0) {
        program += ".exe";  // Tests name helpers without the extension, as on POSIX.
    }
    std::string commandLine = Corvane::Wexel::Vela::CommandLine::Join(argv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    HANDLE nullOutput = INVALID_HANDLE_VALUE;
    if (quiet) {
        // The child can use the handle only if it is inheritable and CreateProcessA is told to
        // inherit.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        nullOutput = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        // This flag replaces all three standard handles, so input and error are passed on
        // unchanged.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = nullOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    const BOOL started =
        CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, quiet ? TRUE : FALSE,
                       0, nullptr, nullptr, &startup, &process);
    // The child holds its own inherited copy by now.
    if (nullOutput != INVALID_HANDLE_VALUE) {
        CloseHandle(nullOutput);
    }
    if (!started) {
        throw std::runtime_error("cannot start " + program + " (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);
    handle_ = process.hProcess;
    pid_ = static_cast<int>(process.dwProcessId);
}

ChildProcess::~ChildProcess() {
    Kill();
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
    }
}

bool ChildProcess::Running() {
    if (reaped_) {
        return false;
    }
    if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0) {
        // The process has ended, so this does not block; it stores the exit code.
        Wait();
        return false;
    }
    return true;
}

void ChildProcess::Kill() {
    if (reaped_) {
        return;
    }
    TerminateProcess(static_cast<HANDLE>(handle_), static_cast<UINT>(-1));
    // TerminateProcess may return before the process is gone.
    Wait();
    status_ = -1;
}

void ChildProcess::Terminate() {
    // Console programs started by a test share its console; a process group of their own would
    // be needed for Ctrl-C, so Terminate ends the process as Kill does, without waiting.
    if (!reaped_) {
        // reaped_ stays false, so a later Wait still collects the exit code.
        TerminateProcess(static_cast<HANDLE>(handle_), static_cast<UINT>(-1));
    }
}

int ChildProcess::Wait() {
    if (!reaped_) {
        WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
        reaped_ = true;
        status_ = static_cast<int>(code);
    }
    return status_;
}

}  // namespace vela_test
