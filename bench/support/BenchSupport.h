#ifndef VELA_BENCH_BENCHSUPPORT_H
#define VELA_BENCH_BENCHSUPPORT_H

// What the comparison programs share: clocks, pinning, the echo server process, payloads and
// the 4-byte little-endian framing of the POSIX pipes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Figures.h"

namespace vela_bench {

std::uint64_t NowNanoseconds();

// The value of the command-line option at argv[i], which is the next word (i moves to it); throws
// when there is none.
std::string OptionValue(int argc, char** argv, int& i);
// Parses "3", "2,5" or "2-4" into numbers (CPUs, sizes); empty text gives none.
std::vector<int> ParseList(const std::string& text);
// Pins the calling process (every thread it starts later) to `cpus`; nothing for an empty list.
void PinToCpus(const std::vector<int>& cpus);

// The directory this program lives in (the server binary sits beside it).
std::string ExecutableDirectory();

// A fresh private directory for one run's pipes (mode 0700), removed by the destructor.
class PipeDirectory {
public:
    PipeDirectory();
    ~PipeDirectory();
    PipeDirectory(const PipeDirectory&) = delete;
    PipeDirectory& operator=(const PipeDirectory&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A server process started from vela_bench_server with `arguments`; the constructor returns
// once the server has said it listens. The destructor stops it (SIGTERM, then waits).
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& arguments, const std::string& cpus);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits for the server to exit by itself; its exit status.
    int Wait();

private:
    int pid_ = -1;
};

// `payload` with its 4-byte little-endian length in front.
std::string Frame(const std::string& payload);
// The length a frame's 4-byte header announces.
std::size_t FrameLength(const char* header);

// Connects a blocking Unix-domain stream socket to `path`; -1 on failure.
int ConnectUnix(const std::string& path);
// Writes all of `data`; false on an error.
bool WriteAll(int fd, const char* data, std::size_t length);

// Bytes whose first one lies on a 64-byte boundary. The kernel splits a writer's transfer at
// multiples of 64 bytes and copies received data at less than half the speed into memory that
// is not aligned as the transfer is: a reader whose frames start at the buffer's start reads
// into it at full speed.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size) { Resize(size); }
    // Keeps the first min(old, new) bytes.
    void Resize(std::size_t size);
    char* data() { return storage_.data() + offset_; }
    const char* data() const { return storage_.data() + offset_; }
    std::size_t size() const { return size_; }

private:
    std::vector<char> storage_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// A minimal framed reader over a socket: reads as much as the kernel has into one buffer that
// grows to the largest frame seen; a frame's bytes stay valid until the next call.
class RawFrameReader {
public:
    explicit RawFrameReader(int fd, std::size_t capacity = 256 * 1024);
    // False at end of stream; throws on a frame cut short or an I/O error.
    bool Next(const char*& data, std::size_t& length);
    // True when bytes of the next frame are in the buffer already.
    bool Buffered() const { return end_ != begin_; }

private:
    bool Fill(std::size_t need);
    int fd_;
    AlignedBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The resident set size of this process in KiB.
long ResidentKiB();

}  // namespace vela_bench

#endif
