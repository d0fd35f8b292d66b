// The request comparison on Windows named pipes (run under Wine): in rounds, each with fresh
// echo server processes, the same envelope travels
//   (a) raw:     a plain message-mode client (one WriteFile, ReadFile until the message ends),
//   (a') the same raw client on a pipe opened for overlapped I/O, as the SDK's backend does,
//   (b) Execute: BaseApplicationProxy::Execute through the SDK and libvelacore,
// taking turns in small batches; every reply is checked.
//   vela_win_compare [--rounds N] [--scale F] [--client-cpu N] [--server-cpu N]

#include <windows.h>

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Corvane::Wexel::Vela::Core::VelaString;

class BenchProxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit BenchProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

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

std::string ExecutableDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/"));
}

// A fresh echo server on its own pipe; terminated by the destructor.
class Server {
public:
    Server(const std::string& name, const std::string& cpuMask) {
        std::string command = "\"" + ExecutableDirectory() + "\\vela_win_echo_server.exe\" " + name;
        if (!cpuMask.empty()) {
            command += " " + cpuMask;
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process_)) {
            throw std::runtime_error("cannot start the echo server");
        }
        const std::string path = "\\\\.\\pipe\\" + name;
        for (int i = 0; i < 500 && !WaitNamedPipeA(path.c_str(), 10); ++i) {
            Sleep(10);
        }
    }
    ~Server() {
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

private:
    PROCESS_INFORMATION process_{};
};

class Client {
public:
    virtual ~Client() = default;
    void Run(long calls, std::vector<std::uint64_t>& times) {
        for (long i = 0; i < calls; ++i) {
            const std::uint64_t start = Now();
            const bool right = RoundTrip();
            const std::uint64_t end = Now();
            if (!right) {
                throw std::runtime_error("wrong reply");
            }
            times.push_back(end - start);
        }
    }

protected:
    virtual bool RoundTrip() = 0;
};

class RawClient : public Client {
public:
    RawClient(const std::string& name, const std::string& cpuMask, const std::string& envelope)
        : server_(name, cpuMask), envelope_(envelope), buffer_(envelope.size() + 64 * 1024) {
        const std::string path = "\\\\.\\pipe\\" + name;
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (pipe_ == INVALID_HANDLE_VALUE ||
            !SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
            throw std::runtime_error("raw: cannot open the pipe");
        }
    }
    ~RawClient() override { CloseHandle(pipe_); }

protected:
    bool RoundTrip() override {
        DWORD written = 0;
        if (!WriteFile(pipe_, envelope_.data(), static_cast<DWORD>(envelope_.size()), &written,
                       nullptr)) {
            return false;
        }
        std::size_t length = 0;
        for (;;) {
            DWORD got = 0;
            const BOOL done = ReadFile(pipe_, buffer_.data() + length,
                                       static_cast<DWORD>(buffer_.size() - length), &got, nullptr);
            length += got;
            if (done) {
                break;
            }
            if (GetLastError() != ERROR_MORE_DATA) {
                return false;
            }
        }
        return length == envelope_.size() &&
               std::memcmp(buffer_.data(), envelope_.data(), length) == 0;
    }

private:
    Server server_;
    const std::string& envelope_;
    std::vector<char> buffer_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// The raw client again, on a pipe opened for overlapped I/O as the SDK's backend opens it (so
// that a stop event can interrupt a wait): each WriteFile and ReadFile that does not complete at
// once is waited for on an event. Shows what overlapped I/O itself costs.
class OverlappedClient : public Client {
public:
    OverlappedClient(const std::string& name, const std::string& cpuMask,
                     const std::string& envelope)
        : server_(name, cpuMask), envelope_(envelope), buffer_(envelope.size() + 64 * 1024) {
        const std::string path = "\\\\.\\pipe\\" + name;
        pipe_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE || event_ == nullptr ||
            !SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
            throw std::runtime_error("overlapped: cannot open the pipe");
        }
    }
    ~OverlappedClient() override {
        CloseHandle(pipe_);
        CloseHandle(event_);
    }

protected:
    // One overlapped call: true when it moved data, with `more` set for ERROR_MORE_DATA.
    bool Complete(BOOL started, OVERLAPPED& operation, DWORD& done, bool& more) {
        more = false;
        if (!started) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_PENDING) {
                WaitForSingleObject(event_, INFINITE);
            } else if (code != ERROR_MORE_DATA) {
                return false;
            }
        }
        if (GetOverlappedResult(pipe_, &operation, &done, FALSE)) {
            return true;
        }
        more = GetLastError() == ERROR_MORE_DATA;
        return more;
    }

    bool RoundTrip() override {
        OVERLAPPED write{};
        write.hEvent = event_;
        DWORD done = 0;
        bool more = false;
        if (!Complete(WriteFile(pipe_, envelope_.data(), static_cast<DWORD>(envelope_.size()),
                                nullptr, &write),
                      write, done, more)) {
            return false;
        }
        std::size_t length = 0;
        do {
            OVERLAPPED read{};
            read.hEvent = event_;
            if (!Complete(ReadFile(pipe_, buffer_.data() + length,
                                   static_cast<DWORD>(buffer_.size() - length), nullptr, &read),
                          read, done, more)) {
                return false;
            }
            length += done;
        } while (more);
        return length == envelope_.size() &&
               std::memcmp(buffer_.data(), envelope_.data(), length) == 0;
    }

private:
    Server server_;
    const std::string& envelope_;
    std::vector<char> buffer_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

class ExecuteClient : public Client {
public:
    ExecuteClient(const std::string& name, const std::string& cpuMask, const std::string& data,
                  const std::string& envelope)
        : server_(name, cpuMask),
          proxy_(name.c_str()),
          request_(data.c_str()),
          envelope_(envelope) {
        proxy_.RegisterClient("{}");
    }
    ~ExecuteClient() override { proxy_.DeRegisterClient("{}"); }

protected:
    bool RoundTrip() override {
        const VelaString reply = proxy_.Execute(request_);
        return reply.length() == envelope_.size() &&
               std::memcmp(reply.c_str(), envelope_.data(), envelope_.size()) == 0;
    }

private:
    Server server_;
    BenchProxy proxy_;
    VelaString request_;
    const std::string& envelope_;
};

double Percentile(std::vector<std::uint64_t> values, double fraction) {
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[static_cast<std::size_t>(
               fraction * static_cast<double>(values.size() - 1))]) /
           1000.0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string MakeData(std::size_t size) {
    std::string data(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    data.front() = '"';
    data.back() = '"';
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int rounds = 5;
        double scale = 1.0;
        std::string clientMask, serverMask;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--rounds") {
                rounds = std::stoi(argv[i + 1]);
            } else if (option == "--scale") {
                scale = std::stod(argv[i + 1]);
            } else if (option == "--client-cpu") {
                clientMask = std::to_string(1ull << std::stoi(argv[i + 1]));
            } else if (option == "--server-cpu") {
                serverMask = std::to_string(1ull << std::stoi(argv[i + 1]));
            } else {
                throw std::runtime_error("unknown option " + option);
            }
        }
        if (!clientMask.empty()) {
            SetProcessAffinityMask(GetCurrentProcess(), std::stoull(clientMask));
        }
        const std::size_t sizes[] = {64, 1024, 64 * 1024, 1024 * 1024};
        const char* names[] = {"64 B", "1 KiB", "64 KiB", "1 MiB"};
        std::printf(
            "Named-pipe round trip under Wine, %d rounds (medians over rounds), client "
            "CPU mask [%s], server CPU mask [%s]\n\n",
            rounds, clientMask.empty() ? "any" : clientMask.c_str(),
            serverMask.empty() ? "any" : serverMask.c_str());
        std::printf(
            "| data | raw p50 µs | raw p99 µs | overlapped raw p50 µs | Execute p50 µs | "
            "Execute p99 µs | overlapped/raw p50 | Execute/raw p50 | "
            "Execute/overlapped p50 |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        const std::string tag = std::to_string(GetCurrentProcessId());
        for (std::size_t s = 0; s < 4; ++s) {
            const std::string data = MakeData(sizes[s]);
            const VelaString request = Corvane::Wexel::Vela::Client::Pipes::RequestMessage::Encode(
                "Execute", data.data(), data.size());
            const std::string envelope(request.c_str(), request.length());
            const long base = sizes[s] <= 1024 ? 5000 : sizes[s] <= 64 * 1024 ? 1000 : 100;
            const long calls = std::max(20L, static_cast<long>(static_cast<double>(base) * scale));
            std::vector<double> p50[3], rawP99, sdkP99, overlappedRatio, sdkRatio, sdkToOverlapped;
            for (int round = 0; round < rounds; ++round) {
                const std::string suffix =
                    tag + "-" + std::to_string(s) + "-" + std::to_string(round);
                RawClient raw("vela-bench-raw-" + suffix, serverMask, envelope);
                OverlappedClient overlapped("vela-bench-ovl-" + suffix, serverMask, envelope);
                ExecuteClient sdk("vela-bench-sdk-" + suffix, serverMask, data, envelope);
                Client* clients[3] = {&raw, &overlapped, &sdk};
                std::vector<std::uint64_t> times[3], ignored;
                for (Client* client : clients) {
                    client->Run(calls / 10 + 5, ignored);
                }
                // The clients take turns in small batches, the order rotated.
                for (int batch = 0; batch < 21; ++batch) {
                    for (int k = 0; k < 3; ++k) {
                        const int kind = (k + batch) % 3;
                        clients[kind]->Run(std::max(1L, calls / 21), times[kind]);
                    }
                }
                for (int kind = 0; kind < 3; ++kind) {
                    p50[kind].push_back(Percentile(times[kind], 0.5));
                }
                rawP99.push_back(Percentile(times[0], 0.99));
                sdkP99.push_back(Percentile(times[2], 0.99));
                overlappedRatio.push_back(p50[1].back() / p50[0].back());
                sdkRatio.push_back(p50[2].back() / p50[0].back());
                sdkToOverlapped.push_back(p50[2].back() / p50[1].back());
            }
            std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %.3f |\n",
                        names[s], Median(p50[0]), Median(rawP99), Median(p50[1]), Median(p50[2]),
                        Median(sdkP99), Median(overlappedRatio), Median(sdkRatio),
                        Median(sdkToOverlapped));
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_win_compare: %s\n", error.what());
        return 1;
    }
}
