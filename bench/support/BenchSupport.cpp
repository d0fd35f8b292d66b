/*
 * Gives the benchmark programs their clock, CPU pinning, temporary directory, server child process
 * and length-prefixed frames over Unix-domain stream sockets. A caller makes a PipeDirectory
 * first, then a ServerProcess on a path inside it; that constructor returns only after the child
 * has reported "ready", so a connect that follows finds a listening socket. Frame and FrameLength
 * agree on a 4-byte little-endian length, by which RawFrameReader cuts the byte stream back into
 * payloads. Setup failures throw std::runtime_error, while ConnectUnix and WriteAll report failure
 * through their return value.
 */
#include "support/BenchSupport.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vela_bench {

std::uint64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Leaves `i` on the value, so that the caller's own loop increment moves on to the next option.
std::string OptionValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        throw std::runtime_error(std::string(argv[i]) + " needs a value");
    }
    return argv[++i];
}

// "0-2,5" gives 0, 1, 2, 5. Empty parts are skipped and a reversed range such as "3-1" adds
// nothing; text that is no number makes std::stoi throw. Empty text gives an empty list, which
// PinToCpus takes as "leave the affinity alone".
std::vector<int> ParseList(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (part.empty()) {
            continue;
        }
        const std::size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

void PinToCpus(const std::vector<int>& cpus) {
    if (cpus.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
        CPU_SET(cpu, &set);
    }
    // Pid 0 means the calling thread; threads and processes it starts later inherit the mask, so
    // pin before starting them.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        throw std::runtime_error(std::string("cannot pin: ") + std::strerror(errno));
    }
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    // readlink writes no terminating null, so the string is built from the returned length.
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

PipeDirectory::PipeDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vela-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a pipe directory");
    }
    path_ = pattern;
}

PipeDirectory::~PipeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const std::string& cpus) {
    std::vector<std::string> words{ExecutableDirectory() + "/vela_bench_server"};
    if (!cpus.empty()) {
        words.push_back("--cpu");
        words.push_back(cpus);
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers refer into `words`, which must stay unchanged until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int ready[2];
    if (pipe(ready) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, the read below would never see end of file if the
    // child exited before printing "ready".
    close(ready[1]);
    if (rc != 0) {
        close(ready[0]);
        throw std::runtime_error("cannot start " + words[0]);
    }
    pid_ = pid;
    char line[16] = {};
    ssize_t got;
    do {
        got = read(ready[0], line, sizeof line - 1);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got <= 0 || std::strncmp(line, "ready", 5) != 0) {
        throw std::runtime_error("the bench server did not start");
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Wait();
    }
}

// Gives the exit code, or -1 if a signal ended the child. Resetting pid_ keeps the destructor from
// signalling a process already reaped.
int ServerProcess::Wait() {
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A payload of 300 bytes (0x12C) gets the header 2C 01 00 00, lowest byte first.
std::string Frame(const std::string& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) {
        framed[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i) & 0xFF);
    }
    return framed + payload;
}

std::size_t FrameLength(const char* header) {
    // Through a signed char, a byte above 127 would sign-extend and spoil the length.
    const auto* b = reinterpret_cast<const unsigned char*>(header);
    return static_cast<std::size_t>(b[0]) | static_cast<std::size_t>(b[1]) << 8 |
           static_cast<std::size_t>(b[2]) << 16 | static_cast<std::size_t>(b[3]) << 24;
}

int ConnectUnix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that kills
        // the process. send may take only part of the data, hence the loop.
        const ssize_t written = send(fd, data, length, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void AlignedBuffer::Resize(std::size_t size) {
    // The 63 spare bytes leave room to start on a 64-byte boundary: an address with remainder 16
    // gets offset 48, and the outer modulo turns 64 into 0 when it is already aligned.
    std::vector<char> storage(size + 63);
    const std::size_t at = reinterpret_cast<std::uintptr_t>(storage.data()) % 64;
    const std::size_t offset = (64 - at) % 64;
    if (size_ != 0) {
        std::memcpy(storage.data() + offset, data(), size < size_ ? size : size_);
    }
    storage_.swap(storage);
    offset_ = offset;
    size_ = size;
}

RawFrameReader::RawFrameReader(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

// Makes at least `need` unread bytes available from begin_, or returns false if the stream ends
// first. Moving the unread bytes to the front, or growing the buffer, invalidates pointers handed
// out earlier. One recv may also bring in following frames, which later calls use without a system
// call.
bool RawFrameReader::Fill(std::size_t need) {
    if (end_ - begin_ >= need) {
        return true;
    }
    if (begin_ != 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < need) {
        buffer_.Resize(need);
    }
    while (end_ < need) {
        const ssize_t got = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
        } else if (got == 0) {
            return false;
        } else if (errno != EINTR) {
            throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
        }
    }
    return true;
}

// Returns false only when the stream ends between frames; an end inside one throws. `data` points
// into the buffer and holds until the next call, with its header still in the 4 bytes before it,
// which the echo server sends back along with the payload.
bool RawFrameReader::Next(const char*& data, std::size_t& length) {
    if (!Fill(4)) {
        if (end_ != begin_) {
            throw std::runtime_error("stream cut inside a header");
        }
        return false;
    }
    length = FrameLength(buffer_.data() + begin_);
    if (!Fill(4 + length)) {
        throw std::runtime_error("stream cut inside a frame");
    }
    // Taken only now, because the second Fill may have moved the bytes. begin_ stayed on the
    // header until here, so that Fill counted header and payload together.
    data = buffer_.data() + begin_ + 4;
    begin_ += 4 + length;
    return true;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace vela_bench
