#include "support/LaunchedProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace vela_test {

namespace {
// The state letter and the parent from /proc/<pid>/stat; false when the process is gone.
bool ReadStat(int pid, char& state, int& parent) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) {
        return false;
    }
    // The command name in parentheses may hold blanks: the fields follow its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(text.substr(close + 1));
    return static_cast<bool>(fields >> state >> parent);
}
}  // namespace

bool ProcessRuns(int pid) {
    char state = 0;
    int parent = 0;
    return ReadStat(pid, state, parent) && state != 'Z' && state != 'X';
}

int ParentProcessId(int pid) {
    char state = 0;
    int parent = -1;
    return ReadStat(pid, state, parent) ? parent : -1;
}

void EndProcess(int pid) {
    kill(pid, SIGTERM);
}

int CurrentSessionId() {
    return static_cast<int>(getsid(0));
}

bool HasChildProcesses() {
    const pid_t found = waitpid(-1, nullptr, WNOHANG);
    return !(found < 0 && errno == ECHILD);
}

}  // namespace vela_test
