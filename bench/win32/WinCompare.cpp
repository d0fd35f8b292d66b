// The request comparison on Windows named pipes (run under Wine): in rounds, each client kind
// runs alone in a fresh process of its own (this program again, with --client), the order of the
// kinds rotated from round to round, and the same envelope travels
//   (a) raw:     the leanest message-mode client (one WriteFile; one ReadFile into a reused
//                buffer larger than the message), the anchor that the others are divided by,
//   (a') the same raw client on a pipe opened for overlapped I/O, as the SDK's backend does,
//   (b) Execute: BaseApplicationProxy::Execute through the SDK and libvelacore;
// every reply is checked, outside the clock. Two ways to serve them (--mode): "fresh", every
// client process starts a fresh echo server of its own; "shared", one echo server for the
// whole run, which every client process connects to in turn.
//   vela_win_compare [--rounds N] [--scale F] [--sizes 64,1024,...] [--mode fresh|shared|both]
//                    [--client-cpu N] [--server-cpu N] [--data FILE]
//   vela_win_compare --client raw|overlapped|execute SIZE CALLS PIPENAME SERVERMASK|shared
//                    CLIENTMASK

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ExecuteClient.h"
#include "support/Figures.h"

namespace {

using vela_bench::MakeData;
using vela_bench::Quantile;
using vela_bench::RequestClient;
using vela_bench::SizeName;

// A shared server may still be closing the connection of the client before.
constexpr int kRegisterAttempts = 6;

// Nanoseconds, derived from the performance counter. The frequency stays fixed while the system
// runs, so it is read once, on the first call. At 10,000,000 ticks a second one tick is 100 ns, so
// times would differ in steps of 100.
std::uint64_t Now() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) * 1000000000ull / frequency;
}

// Cuts the program's own path at its last separator: C:\bench\vela_win_compare.exe gives C:\bench.
// Server looks for vela_win_echo_server.exe there, so the two programs must lie in the same
// folder.
std::string ExecutableDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/"));
}

// An echo server on its own pipe; terminated by the destructor.
class Server {
public:
    // Returns once the pipe can be seen or the wait below has run out. cpuMask is a number written
    // as text; when empty, the argument is left off and the server sets no affinity.
    Server(const std::string& name, const std::string& cpuMask) {
        std::string command = "\"" + ExecutableDirectory() + "\\vela_win_echo_server.exe\" " + name;
        if (!cpuMask.empty()) {
            command += " " + cpuMask;
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Under a busy Wine a process start now and then fails for a moment: try a few times.
        DWORD error = 0;
        // A success clears the error left by an earlier attempt, so it is nonzero after the loop
        // only when all five attempts failed.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process_)) {
                error = 0;
                break;
            }
            error = GetLastError();
            Sleep(200);
        }
        if (error != 0) {
            throw std::runtime_error("cannot start the echo server (error " +
                                     std::to_string(error) + ")");
        }
        const std::string path = "\\\\.\\pipe\\" + name;
        // WaitNamedPipeA returns at once while no pipe of that name exists, so the Sleep is what
        // paces the loop until the new process has created it. Running out of tries is not an
        // error here; connecting is left to the client.
        for (int i = 0; i < 500 && !WaitNamedPipeA(path.c_str(), 10); ++i) {
            Sleep(10);
        }
    }
    ~Server() {
        // The echo server loops without an end of its own, so it has to be terminated.
        // TerminateProcess only starts that; the wait makes sure the process is gone before its
        // handles are closed and the destructor returns.
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    // The object owns the process and its two handles; a copy would terminate and close them a
    // second time.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    PROCESS_INFORMATION process_{};
};

// Opens the server's pipe, waiting for a shared server to come free from the client before.
HANDLE OpenPipe(const std::string& name, DWORD flags) {
    const std::string path = "\\\\.\\pipe\\" + name;
    // The server keeps a single pipe instance and makes a new one after each client. An open can
    // therefore fail because the instance is taken, or because the old one is closed and the next
    // not yet created; both lead to another try.
    for (int i = 0; i < 500; ++i) {
        HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            // A client's handle starts in byte mode even on a message pipe. In message mode a read
            // stops at the end of a message and reports ERROR_MORE_DATA when part of it remains,
            // which RawClient relies on to know when the reply is complete.
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
                CloseHandle(pipe);
                break;
            }
            return pipe;
        }
        WaitNamedPipeA(path.c_str(), 10);
    }
    throw std::runtime_error("cannot open the pipe " + name);
}

// `calls` round trips of `client`, each reply checked; their times into `times` unless null.
void Run(RequestClient& client, long calls, std::vector<std::uint64_t>* times) {
    for (long i = 0; i < calls; ++i) {
        const std::uint64_t start = Now();
        client.Call();
        const std::uint64_t end = Now();
        if (!client.Check()) {
            throw std::runtime_error("wrong reply");
        }
        // The warm-up passes null, so its round trips are checked like the others but leave no
        // times behind.
        if (times != nullptr) {
            times->push_back(end - start);
        }
    }
}

// Holds one prebuilt envelope and sends it again on each Call. Reading and writing both go through
// Transfer, which hides whether the pipe is overlapped, so the two raw kinds differ in nothing but
// the way they wait.
class RawClient : public RequestClient {
public:
    // The buffer is 64 KiB larger than the envelope, so an echoed reply fits in one read: an
    // envelope of 1,000 bytes gets a buffer of 66,536.
    RawClient(const std::string& name, const std::string& data, bool overlapped)
        : envelope_(vela_bench::ExecuteEnvelope(data)),
          buffer_(envelope_.size() + 64 * 1024),
          pipe_(OpenPipe(name, overlapped ? FILE_FLAG_OVERLAPPED : 0)),
          event_(overlapped ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr) {
        // A null event_ is also the mark of a synchronous pipe. Going on without an event would
        // make Transfer issue synchronous calls on a handle opened for overlapped I/O.
        if (overlapped && event_ == nullptr) {
            throw std::runtime_error("overlapped: no event");
        }
    }
    ~RawClient() override {
        CloseHandle(pipe_);
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Call() override {
        DWORD done = 0;
        bool more = false;
        // Transfer has one pointer type for both directions, hence the cast; WriteFile does not
        // change the data.
        if (!Transfer(false, const_cast<char*>(envelope_.data()),
                      static_cast<DWORD>(envelope_.size()), done, more)) {
            throw std::runtime_error("write failed");
        }
        length_ = 0;
        // Each pass appends after what has already arrived. Transfer resets `more` itself, so the
        // loop ends with the read that reaches the end of the message; for an echo of the envelope
        // that is the first.
        do {
            if (!Transfer(true, buffer_.data() + length_,
                          static_cast<DWORD>(buffer_.size() - length_), done, more)) {
                throw std::runtime_error("read failed");
            }
            length_ += done;
        } while (more);
    }
    bool Check() const override {
        // The lengths are compared first, so memcmp runs only over bytes that both the reply and
        // the envelope have.
        return length_ == envelope_.size() &&
               std::memcmp(buffer_.data(), envelope_.data(), length_) == 0;
    }

private:
    // One ReadFile or WriteFile, waited for on the event when the pipe is overlapped; true when
    // it moved data, with `more` set for ERROR_MORE_DATA.
    bool Transfer(bool read, char* data, DWORD size, DWORD& done, bool& more) {
        more = false;
        done = 0;
        if (event_ == nullptr) {
            const BOOL ok = read ? ReadFile(pipe_, data, size, &done, nullptr)
                                 : WriteFile(pipe_, data, size, &done, nullptr);
            // A read that fills its space before the message ends returns false, yet its bytes are
            // valid and counted in `done`. It therefore counts as moved data, with `more` asking
            // for another read.
            more = !ok && GetLastError() == ERROR_MORE_DATA;
            return ok || more;
        }
        // The structure can live on the stack because an operation that is pending is waited for
        // before this method returns; the system writes to it until then.
        OVERLAPPED operation{};
        operation.hEvent = event_;
        const BOOL started = read ? ReadFile(pipe_, data, size, nullptr, &operation)
                                  : WriteFile(pipe_, data, size, nullptr, &operation);
        if (!started) {
            const DWORD code = GetLastError();
            // Three outcomes of a call that returned false: still running, so wait for the event;
            // finished with part of a message, so carry on to collect the count; anything else is
            // a failure.
            if (code == ERROR_IO_PENDING) {
                WaitForSingleObject(event_, INFINITE);
            } else if (code != ERROR_MORE_DATA) {
                return false;
            }
        }
        // By now the operation has finished, at once or through the wait, so FALSE (do not wait)
        // is enough. This call supplies the byte count for both paths, which is why the calls
        // above pass null for it.
        if (GetOverlappedResult(pipe_, &operation, &done, FALSE)) {
            return true;
        }
        // A pending read reports a partial message here rather than when it was started, so the
        // code has to be checked a second time.
        more = GetLastError() == ERROR_MORE_DATA;
        return more;
    }

    // Declared before buffer_ because members are initialised in this order and the buffer's size
    // is taken from the envelope.
    const std::string envelope_;
    std::vector<char> buffer_;
    // Bytes of the latest reply in buffer_; what lies beyond may be left from an earlier one.
    std::size_t length_ = 0;
    HANDLE pipe_;
    HANDLE event_;
};

// One client in this process: warm-up, then `calls` timed round trips; prints "p50 p99" in µs.
int ClientMain(char** argv) {
    // main has checked that there are eight arguments, so argv[2] to argv[7] exist. Their order is
    // the one in which RunMode writes them.
    const std::string kind = argv[2];
    const std::size_t size = std::stoul(argv[3]);
    const long calls = std::stol(argv[4]);
    const std::string name = argv[5];
    const std::string serverMask = argv[6];
    // A dash stands for no mask, because an empty word would vanish from the command line and
    // shift the arguments after it.
    const std::string clientMask = std::string(argv[7]) == "-" ? "" : argv[7];
    if (!clientMask.empty()) {
        SetProcessAffinityMask(GetCurrentProcess(), std::stoull(clientMask));
    }
    const std::string data = MakeData(size);
    // Declared before the client, so that an exception destroys the client first, while its server
    // still runs. It stays null in shared mode, where the parent owns the server.
    std::unique_ptr<Server> server;
    if (serverMask != "shared") {
        server = std::make_unique<Server>(name, serverMask == "-" ? "" : serverMask);
    }
    std::unique_ptr<RequestClient> client;
    if (kind == "raw" || kind == "overlapped") {
        client = std::make_unique<RawClient>(name, data, kind == "overlapped");
    } else {
        client = std::make_unique<vela_bench::ExecuteClient>(name, data, kRegisterAttempts);
    }
    std::vector<std::uint64_t> times;
    // Reserved up front, so that storing the times does not reallocate between round trips.
    times.reserve(static_cast<std::size_t>(calls));
    // A tenth of the timed calls, kept between 5 and 20: 5000 calls give 20, 100 give 10, and 30
    // give 5 rather than 3.
    Run(*client, std::max(5L, std::min(20L, calls / 10)), nullptr);
    Run(*client, calls, &times);
    // Closes the connection while the server is still there; a fresh server is terminated only
    // when this function returns.
    client.reset();
    const vela_bench::Summary summary = vela_bench::Summarise(std::move(times));
    // RunClientProcess parses this line from the start of the standard output, so nothing may be
    // printed before it in this process.
    std::printf("%.3f %.3f\n", summary.p50Us, summary.p99Us);
    return 0;
}

// Runs one client process and returns its p50 and p99.
void RunClientProcess(const std::string& arguments, double& p50, double& p99) {
    // TRUE makes both ends inheritable, which the child needs for its standard output. The read
    // end is taken out again below, as it belongs to this process alone.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        throw std::runtime_error("cannot make a pipe");
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = "\"" + std::string(self) + "\" --client " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // With this flag the child takes all three handles from here, so error and input are filled in
    // too. Its error messages thus appear on this program's own standard error.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The read loop below ends when the last write handle is closed. If this process kept its copy
    // open, the loop would wait for ever after the child had exited.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start a client process");
    }
    std::string text;
    char chunk[256];
    DWORD got = 0;
    // The output is drained before the process is waited for; the other way round, a child blocked
    // on a full pipe would never exit.
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so a failed query of the exit code is not taken for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (status != 0 || std::sscanf(text.c_str(), "%lf %lf", &p50, &p99) != 2) {
        throw std::runtime_error("client process failed: " + command);
    }
}

// The masks are decimal text, ready to be put on a command line; empty means that no affinity is
// asked for. Sizes are in bytes, and scale multiplies the number of calls per size.
struct Options {
    int rounds = 15;
    double scale = 1.0;
    std::vector<std::size_t> sizes{64, 1024, 64 * 1024, 1024 * 1024, 4096 * 1024};
    std::vector<std::string> modes{"fresh", "shared"};
    std::string clientMask, serverMask, dataFile;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--rounds") {
            // At least one round, so that the quantiles have a value to work on.
            options.rounds = std::max(1, std::stoi(value));
        } else if (option == "--scale") {
            options.scale = std::stod(value);
        } else if (option == "--sizes") {
            options.sizes.clear();
            std::size_t at = 0;
            while (at < value.size()) {
                // Without a further comma find gives npos, which min turns into the end of the
                // text. For "64,1024" the first pass takes "64" and moves to 3, the second takes
                // "1024" and moves to 8, past the end.
                const std::size_t comma = std::min(value.find(',', at), value.size());
                options.sizes.push_back(std::stoul(value.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (option == "--mode") {
            if (value != "fresh" && value != "shared" && value != "both") {
                throw std::runtime_error("--mode is fresh, shared or both");
            }
            options.modes = value == "both" ? std::vector<std::string>{"fresh", "shared"}
                                            : std::vector<std::string>{value};
        } else if (option == "--client-cpu") {
            // Turns a CPU number into an affinity mask with that one bit set: CPU 3 gives 1 << 3,
            // passed on as "8".
            options.clientMask = std::to_string(1ull << std::stoi(value));
        } else if (option == "--server-cpu") {
            options.serverMask = std::to_string(1ull << std::stoi(value));
        } else if (option == "--data") {
            options.dataFile = value;
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    return options;
}

void RunMode(const Options& options, const std::string& mode, std::FILE* dat) {
    // The order is fixed: the ratios and the table below use index 0 for raw, 1 for overlapped and
    // 2 for execute.
    const char* kinds[3] = {"raw", "overlapped", "execute"};
    // The process id keeps the pipe names apart from those of another run at the same time.
    const std::string tag = std::to_string(GetCurrentProcessId());
    std::unique_ptr<Server> shared;
    const std::string sharedName = "vela-bench-shared-" + tag;
    if (mode == "shared") {
        shared = std::make_unique<Server>(sharedName, options.serverMask);
    }
    std::printf(
        "Named-pipe round trip under Wine, mode %s (%s), %d rounds, each client alone in a "
        "fresh process per round, the order of the kinds rotated, client CPU mask [%s], server "
        "CPU mask [%s]\n\n",
        mode.c_str(),
        mode == "fresh" ? "a fresh echo server for every client process"
                        : "one echo server for the whole run",
        options.rounds, options.clientMask.empty() ? "any" : options.clientMask.c_str(),
        options.serverMask.empty() ? "any" : options.serverMask.c_str());
    std::printf(
        "| data | raw p50 µs | raw p50 min–max | overlapped raw p50 µs | Execute p50 µs | "
        "Execute p50 min–max | Execute p99 µs | overlapped/raw p50 | Execute/raw p50 | "
        "quartiles | min–max |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t s = 0; s < options.sizes.size(); ++s) {
        const std::size_t size = options.sizes[s];
        // Larger messages take longer, so they get fewer calls: 64 bytes start from 5000, 64 KiB
        // from 1000, 1 MiB from 100 and 4 MiB from 30. The scale applies next, with a floor of 10:
        // 30 at a scale of 0.1 would be 3 and becomes 10.
        const long base = size <= 1024        ? 5000
                          : size <= 64 * 1024 ? 1000
                          : size <= 1 << 20   ? 100
                                              : 30;
        const long calls =
            std::max(10L, static_cast<long>(static_cast<double>(base) * options.scale));
        std::vector<double> p50[3], p99[3], overlappedRatio, sdkRatio;
        for (int round = 0; round < options.rounds; ++round) {
            const std::string suffix = tag + "-" + std::to_string(s) + "-" + std::to_string(round);
            for (int k = 0; k < 3; ++k) {
                // Round 0 runs raw, overlapped, execute; round 1 overlapped, execute, raw; round 2
                // execute, raw, overlapped. Results are stored by kind, not by position.
                const int kind = (k + round) % 3;
                const std::string name =
                    shared ? sharedName : "vela-bench-" + std::string(kinds[kind]) + "-" + suffix;
                const std::string serverArgument = shared ? "shared"
                                                   : options.serverMask.empty()
                                                       ? "-"
                                                       : options.serverMask;
                double median = 0, high = 0;
                RunClientProcess(std::string(kinds[kind]) + " " + std::to_string(size) + " " +
                                     std::to_string(calls) + " " + name + " " + serverArgument +
                                     " " + (options.clientMask.empty() ? "-" : options.clientMask),
                                 median, high);
                p50[kind].push_back(median);
                p99[kind].push_back(high);
            }
            // The ratios pair runs of the same round, so a slow spell that covers a whole round
            // largely cancels out. They can be taken only after the inner loop, when each kind has
            // added its figure.
            overlappedRatio.push_back(p50[1].back() / p50[0].back());
            sdkRatio.push_back(p50[2].back() / p50[0].back());
        }
        // The ratio shown is the median of the per-round ratios, not the ratio of the two medians.
        // With raw 10, 20, 40 and Execute 12, 22, 60 the ratios are 1.2, 1.1 and 1.5, so it shows
        // 1.2, where the medians would give 22/20 = 1.1.
        std::printf(
            "| %s | %.2f | %.2f–%.2f | %.2f | %.2f | %.2f–%.2f | %.2f | %.3f | **%.3f** | "
            "%.3f–%.3f | %.3f–%.3f |\n",
            SizeName(size).c_str(), Quantile(p50[0], 0.5), Quantile(p50[0], 0), Quantile(p50[0], 1),
            Quantile(p50[1], 0.5), Quantile(p50[2], 0.5), Quantile(p50[2], 0), Quantile(p50[2], 1),
            Quantile(p99[2], 0.5), Quantile(overlappedRatio, 0.5), Quantile(sdkRatio, 0.5),
            Quantile(sdkRatio, 0.25), Quantile(sdkRatio, 0.75), Quantile(sdkRatio, 0),
            Quantile(sdkRatio, 1));
        std::fflush(stdout);
        if (dat != nullptr) {
            // The columns must stay in the order of the heading that main writes.
            std::fprintf(dat, "%s %zu %.3f %.3f %.4f %.4f %.4f %.4f %.4f\n", mode.c_str(), size,
                         Quantile(p50[0], 0.5), Quantile(p50[2], 0.5), Quantile(sdkRatio, 0.5),
                         Quantile(sdkRatio, 0.25), Quantile(sdkRatio, 0.75), Quantile(sdkRatio, 0),
                         Quantile(sdkRatio, 1));
        }
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The program, --client and its six words make eight. With any other count --client
        // reaches ParseOptions, which rejects it as unknown if a word follows it.
        if (argc == 8 && std::string(argv[1]) == "--client") {
            return ClientMain(argv);
        }
        const Options options = ParseOptions(argc, argv);
        std::FILE* dat =
            options.dataFile.empty() ? nullptr : std::fopen(options.dataFile.c_str(), "w");
        if (dat != nullptr) {
            std::fprintf(dat,
                         "# mode bytes raw_p50 execute_p50 ratio_median ratio_q1 ratio_q3 "
                         "ratio_min ratio_max (µs; Execute/raw)\n");
        }
        // Modes run one after the other; a shared server lives only as long as its RunMode call.
        for (const std::string& mode : options.modes) {
            RunMode(options, mode, dat);
        }
        if (dat != nullptr) {
            std::fclose(dat);
        }
        return 0;
    } catch (const std::exception& error) {
        // This also serves the client processes: the message goes to the standard error they share
        // with the parent, and the exit status of 1 makes RunClientProcess throw there, which ends
        // the whole run.
        std::fprintf(stderr, "vela_win_compare: %s\n", error.what());
        return 1;
    }
}
