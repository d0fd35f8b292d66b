#include "Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace vela_tools {

int Process::CurrentId() {
    return static_cast<int>(getpid());
}

std::string Process::ExecutablePath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return std::string();
    }
    return std::string(path, static_cast<std::size_t>(length));
}

bool Process::Runs(int id) {
    if (id <= 0 || (kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // A process that has ended but is not reaped yet (its parent is init, which may take its
    // time) still takes signals: its state in /proc tells.
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t end = text.rfind(") ");
    return end == std::string::npos || end + 2 >= text.size() ||
           (text[end + 2] != 'Z' && text[end + 2] != 'X');
}

void Process::End(int id) {
    if (id > 0) {
        kill(static_cast<pid_t>(id), SIGKILL);
    }
}

}  // namespace vela_tools
