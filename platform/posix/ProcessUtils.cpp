#include <VelaCore/Process/Utils.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "posix/Handle.h"

namespace Corvane::Wexel::Vela::Process {

namespace {

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a small /proc file whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
    std::string content;
    const Posix::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return content;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

// The file name of the executable of process `pid`: from its exe link, else the first word of
// its command line, else its comm (kernel threads have neither of the others).
std::string ProcessName(const std::string& pid) {
    const std::string dir = "/proc/" + pid;
    char target[PATH_MAX];
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
        std::string path(target, static_cast<std::size_t>(length));
        // The kernel marks an executable replaced on disk since it started.
        static const std::string kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            path.erase(path.size() - kDeleted.size());
        }
        return FileName(path);
    }
    const std::string cmdline = ReadProcFile(dir + "/cmdline");
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (!first.empty()) {
        return FileName(first);
    }
    std::string comm = ReadProcFile(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

void WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

// Reads up to `size` bytes, stopping early only at end of stream; the count read.
std::size_t ReadAll(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = read(fd, bytes + total, size - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return total;
}

// Closes every descriptor from `low` on except `keep`, in a forked child: only system calls.
void CloseDescriptorsFrom(int low, int keep) {
#ifdef SYS_close_range
    if (low < keep) {
        syscall(SYS_close_range, static_cast<unsigned>(low), static_cast<unsigned>(keep - 1), 0u);
    }
    if (syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
        return;
    }
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) {
        max = 65536;
    }
    for (int fd = low; fd < max; ++fd) {
        if (fd != keep) {
            close(fd);
        }
    }
}

// The launched program starts with default signal handling and no blocked signals, whatever
// the client set for itself.
void ResetSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

Core::DynamicArray<ProcessInfo> Utils::GetRunningProcesses() {
    std::vector<std::pair<int, std::string>> found;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const char* name = entry->d_name;
            if (name[0] < '1' || name[0] > '9' ||
                std::strspn(name, "0123456789") != std::strlen(name)) {
                continue;
            }
            std::string processName = ProcessName(name);
            if (!processName.empty()) {
                found.emplace_back(std::atoi(name), std::move(processName));
            }
        }
        closedir(proc);
    }
    if (found.empty()) {
        return Core::DynamicArray<ProcessInfo>();
    }
    ProcessInfo* infos = new ProcessInfo[found.size()];
    try {
        for (std::size_t i = 0; i < found.size(); ++i) {
            infos[i].name = Core::VelaString(found[i].second.data(), found[i].second.size());
            infos[i].processId = found[i].first;
        }
    } catch (...) {
        delete[] infos;
        throw;
    }
    return Core::DynamicArray<ProcessInfo>(infos, found.size());
}

// Double fork: the intermediate child starts a new session, forks the program and exits at
// once, so the program is adopted by init (or a subreaper) and never becomes our zombie. A
// close-on-exec status pipe carries the program's pid from the intermediate child and, should
// the change of folder or exec fail, an errno from the program's side; a successful exec closes
// it empty. The program starts in its own folder (its install folder), not in the caller's.
int Utils::LaunchProcess(const Core::VelaString& path, const Core::VelaString& name,
                         const Core::VelaString& arguments) {
    // Everything the children need is made before fork: after it only system calls are safe.
    std::string file(path.c_str());
    if (!file.empty() && file[0] != '/') {
        // Relative to the caller's folder, which the program leaves before exec.
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) {
            return -1;
        }
        file = std::string(here) + "/" + file;
    }
    const std::string folder = file.empty() ? std::string() : file.substr(0, file.rfind('/') + 1);
    std::vector<std::string> words = CommandLine::Split(arguments.c_str());
    words.insert(words.begin(), std::string(name.c_str()));
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    if (file.empty()) {
        return -1;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    Posix::UniqueFd statusIn(ends[0]);
    Posix::UniqueFd statusOut(ends[1]);
    const pid_t middle = fork();
    if (middle < 0) {
        return -1;
    }
    if (middle == 0) {
        // The children leave by exec or _exit only: no destructor runs in them.
        statusIn.reset();
        setsid();
        const pid_t program = fork();
        if (program == 0) {
            ResetSignals();
            CloseDescriptorsFrom(3, statusOut.get());
            if (chdir(folder.c_str()) == 0) {
                execv(file.c_str(), argv.data());
            }
            const int error = errno;
            WriteAll(statusOut.get(), &error, sizeof error);
            _exit(127);
        }
        const int reported = program > 0 ? static_cast<int>(program) : -1;
        WriteAll(statusOut.get(), &reported, sizeof reported);
        _exit(0);
    }
    statusOut.reset();
    int program = -1;
    int error = 0;
    if (ReadAll(statusIn.get(), &program, sizeof program) != sizeof program) {
        program = -1;
    } else if (program > 0 && ReadAll(statusIn.get(), &error, sizeof error) != 0) {
        program = -1;  // The exec failed; that process exits on its own and init reaps it.
    }
    statusIn.reset();
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return program;
}

}  // namespace Corvane::Wexel::Vela::Process
