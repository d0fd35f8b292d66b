// The request comparison on Windows named pipes (run under Wine): in rounds, each with fresh
// echo server processes, the same envelope travels
//   (a) raw:     a plain message-mode client (one WriteFile, ReadFile until the message ends),
//   (b) Execute: BaseApplicationProxy::Execute through the SDK and libvelacore,
// taking turns in small batches; every reply is checked.
//   vela_win_compare [--rounds N] [--scale F] [--client-cpu N] [--server-cpu N]

#include <windows.h>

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
        if (pipe_ == INVALID_HANDLE_VALUE || !SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) {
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

class ExecuteClient : public Client {
public:
    ExecuteClient(const std::string& name, const std::string& cpuMask, const std::string& data,
                  const std::string& envelope)
        : server_(name, cpuMask), proxy_(name.c_str()), request_(data.c_str()), envelope_(envelope) {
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
        std::printf("Named-pipe round trip under Wine, %d rounds (medians over rounds), client "
                    "CPU mask [%s], server CPU mask [%s]\n\n",
                    rounds, clientMask.empty() ? "any" : clientMask.c_str(),
                    serverMask.empty() ? "any" : serverMask.c_str());
        std::printf("| data | raw p50 µs | raw p99 µs | Execute p50 µs | Execute p99 µs | "
                    "Execute/raw p50 |\n|---|---:|---:|---:|---:|---:|\n");
        const std::string tag = std::to_string(GetCurrentProcessId());
        for (std::size_t s = 0; s < 4; ++s) {
            const std::string data = MakeData(sizes[s]);
            const std::string envelope = "{\"method\": \"Execute\",\"data\": " + data + "}";
            const long base = sizes[s] <= 1024 ? 5000 : sizes[s] <= 64 * 1024 ? 1000 : 100;
            const long calls = std::max(20L, static_cast<long>(static_cast<double>(base) * scale));
            std::vector<double> rawP50, rawP99, sdkP50, sdkP99, ratio;
            for (int round = 0; round < rounds; ++round) {
                const std::string suffix = tag + "-" + std::to_string(s) + "-" + std::to_string(round);
                RawClient raw("vela-bench-raw-" + suffix, serverMask, envelope);
                ExecuteClient sdk("vela-bench-sdk-" + suffix, serverMask, data, envelope);
                std::vector<std::uint64_t> rawTimes, sdkTimes, ignored;
                raw.Run(calls / 10 + 5, ignored);
                sdk.Run(calls / 10 + 5, ignored);
                for (int batch = 0; batch < 20; ++batch) {
                    Client& first = batch % 2 == 0 ? static_cast<Client&>(raw) : sdk;
                    Client& second = batch % 2 == 0 ? static_cast<Client&>(sdk) : raw;
                    first.Run(std::max(1L, calls / 20), &first == &raw ? rawTimes : sdkTimes);
                    second.Run(std::max(1L, calls / 20), &second == &raw ? rawTimes : sdkTimes);
                }
                rawP50.push_back(Percentile(rawTimes, 0.5));
                rawP99.push_back(Percentile(rawTimes, 0.99));
                sdkP50.push_back(Percentile(sdkTimes, 0.5));
                sdkP99.push_back(Percentile(sdkTimes, 0.99));
                ratio.push_back(sdkP50.back() / rawP50.back());
            }
            std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.3f |\n", names[s], Median(rawP50),
                        Median(rawP99), Median(sdkP50), Median(sdkP99), Median(ratio));
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_win_compare: %s\n", error.what());
        return 1;
    }
}
