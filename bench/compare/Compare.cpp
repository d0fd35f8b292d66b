// The side-by-side comparison of the request path: in rounds, each with fresh echo server
// processes, the clients take turns in small batches, and the same envelope travels
//   (a) raw:     a plain client over the same Unix-domain socket and 4-byte length framing,
//   (b) Execute: BaseApplicationProxy::Execute through the SDK and libvelacore,
//   (c) ZeroMQ:  REQ/REP over ipc://,
// at each size; every reply is checked against what was sent.
//
//   vela_compare [--rounds N] [--sizes 64,1024,...] [--scale F]
//                [--client-cpu LIST] [--server-cpu LIST] [--data FILE]

#include <unistd.h>
#include <zmq.h>

#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchSupport.h"

namespace {

using namespace vela_bench;
using Corvane::Wexel::Vela::Core::VelaString;

class BenchProxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit BenchProxy(const char* pipeName) : BaseApplicationProxy(pipeName) {}
};

enum Kind { kRaw, kExecute, kZmq, kKinds };

struct Options {
    int rounds = 10;
    std::vector<std::size_t> sizes{64, 1024, 64 * 1024, 1024 * 1024};
    double scale = 1.0;
    std::string clientCpus;
    std::string serverCpus;
    std::string dataFile;
};

long CallsFor(std::size_t size, double scale) {
    const long base = size <= 1024 ? 20000 : size <= 64 * 1024 ? 4000 : 400;
    return std::max(20L, static_cast<long>(static_cast<double>(base) * scale));
}

// One client of each kind with its own fresh server; Run() makes `calls` timed round trips.
class Client {
public:
    virtual ~Client() = default;
    void Run(long calls, std::vector<std::uint64_t>& times) {
        for (long i = 0; i < calls; ++i) {
            const std::uint64_t start = NowNanoseconds();
            const bool right = RoundTrip();
            const std::uint64_t end = NowNanoseconds();
            if (!right) {
                throw std::runtime_error(std::string(Name()) + ": wrong reply");
            }
            times.push_back(end - start);
        }
    }

protected:
    // One request and its reply; true when the reply is the one expected. The check counts
    // after the clock has stopped.
    virtual bool RoundTrip() = 0;
    virtual const char* Name() const = 0;
};

class RawClient : public Client {
public:
    RawClient(const std::string& dir, const std::string& serverCpus, const std::string& envelope)
        : server_({"frame", dir + "/raw"}, serverCpus),
          fd_(ConnectUnix(dir + "/raw")),
          request_(Frame(envelope)),
          envelope_(envelope),
          reader_(fd_) {
        if (fd_ < 0) {
            throw std::runtime_error("raw: cannot connect");
        }
    }
    ~RawClient() override { close(fd_); }

protected:
    bool RoundTrip() override {
        const char* reply = nullptr;
        std::size_t length = 0;
        return WriteAll(fd_, request_.data(), request_.size()) && reader_.Next(reply, length) &&
               length == envelope_.size() && std::memcmp(reply, envelope_.data(), length) == 0;
    }
    const char* Name() const override { return "raw"; }

private:
    ServerProcess server_;
    int fd_;
    std::string request_;
    const std::string& envelope_;
    RawFrameReader reader_;
};

class ExecuteClient : public Client {
public:
    ExecuteClient(const std::string& dir, const std::string& serverCpus, const std::string& data,
                  const std::string& envelope)
        : server_({"frame", dir + "/sdk"}, serverCpus),
          proxy_("sdk"),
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
    const char* Name() const override { return "Execute"; }

private:
    ServerProcess server_;
    BenchProxy proxy_;
    VelaString request_;
    const std::string& envelope_;
};

class ZmqClient : public Client {
public:
    ZmqClient(const std::string& dir, const std::string& serverCpus, const std::string& envelope)
        : server_({"zmq", "ipc://" + dir + "/zmq"}, serverCpus), envelope_(envelope) {
        context_ = zmq_ctx_new();
        socket_ = zmq_socket(context_, ZMQ_REQ);
        int linger = 0;
        zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger);
        if (zmq_connect(socket_, ("ipc://" + dir + "/zmq").c_str()) != 0) {
            throw std::runtime_error("ZeroMQ: cannot connect");
        }
        zmq_msg_init(&reply_);
    }
    ~ZmqClient() override {
        zmq_msg_close(&reply_);
        zmq_close(socket_);
        zmq_ctx_term(context_);
    }

protected:
    bool RoundTrip() override {
        return zmq_send(socket_, envelope_.data(), envelope_.size(), 0) >= 0 &&
               zmq_msg_recv(&reply_, socket_, 0) >= 0 &&
               zmq_msg_size(&reply_) == envelope_.size() &&
               std::memcmp(zmq_msg_data(&reply_), envelope_.data(), envelope_.size()) == 0;
    }
    const char* Name() const override { return "ZeroMQ"; }

private:
    ServerProcess server_;
    const std::string& envelope_;
    void* context_ = nullptr;
    void* socket_ = nullptr;
    zmq_msg_t reply_;
};

std::string SizeName(std::size_t size) {
    if (size >= 1024 * 1024 && size % (1024 * 1024) == 0) {
        return std::to_string(size / (1024 * 1024)) + " MiB";
    }
    if (size >= 1024 && size % 1024 == 0) {
        return std::to_string(size / 1024) + " KiB";
    }
    return std::to_string(size) + " B";
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(option + " needs a value");
            }
            return argv[++i];
        };
        if (option == "--rounds") {
            options.rounds = std::stoi(value());
        } else if (option == "--sizes") {
            options.sizes.clear();
            for (int size : ParseList(value())) {
                options.sizes.push_back(static_cast<std::size_t>(size));
            }
        } else if (option == "--scale") {
            options.scale = std::stod(value());
        } else if (option == "--client-cpu") {
            options.clientCpus = value();
        } else if (option == "--server-cpu") {
            options.serverCpus = value();
        } else if (option == "--data") {
            options.dataFile = value();
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(argc, argv);
        PinToCpus(ParseList(options.clientCpus));
        PipeDirectory dir;
        setenv("VELA_PIPE_DIR", dir.Path().c_str(), 1);

        // [size][kind] -> one Summary per round.
        std::map<std::size_t, std::vector<Summary>> results[kKinds];
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t size : options.sizes) {
                const std::string data = MakeData(size);
                const std::string envelope = ExecuteEnvelope(data);
                const long calls = CallsFor(size, options.scale);
                const long warmup = std::max(5L, calls / 10);
                // Fresh servers for this round; the three clients take turns in small batches
                // so that a slow stretch of the machine hits all of them alike.
                std::unique_ptr<Client> clients[kKinds];
                clients[kRaw] =
                    std::make_unique<RawClient>(dir.Path(), options.serverCpus, envelope);
                clients[kExecute] =
                    std::make_unique<ExecuteClient>(dir.Path(), options.serverCpus, data, envelope);
                clients[kZmq] =
                    std::make_unique<ZmqClient>(dir.Path(), options.serverCpus, envelope);
                std::vector<std::uint64_t> times[kKinds], ignored;
                for (auto& client : clients) {
                    client->Run(warmup, ignored);
                }
                const long batches = 20;
                for (long batch = 0; batch < batches; ++batch) {
                    // Rotate the order from batch to batch so that no kind always runs first.
                    for (int k = 0; k < kKinds; ++k) {
                        const int kind = static_cast<int>((k + batch + round) % kKinds);
                        clients[kind]->Run(std::max(1L, calls / batches), times[kind]);
                    }
                }
                for (int kind = 0; kind < kKinds; ++kind) {
                    results[kind][size].push_back(Summarise(std::move(times[kind])));
                }
            }
            std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
        }

        std::printf(
            "Request round trip, %d rounds (medians over rounds), client CPUs [%s], "
            "server CPUs [%s]\n\n",
            options.rounds, options.clientCpus.empty() ? "any" : options.clientCpus.c_str(),
            options.serverCpus.empty() ? "any" : options.serverCpus.c_str());
        std::printf(
            "| data | raw p50 µs | raw p99 µs | raw calls/s | Execute p50 µs | Execute p99 µs "
            "| Execute calls/s | ZeroMQ p50 µs | ZeroMQ p99 µs | ZeroMQ calls/s | "
            "Execute/raw p50 | ZeroMQ/raw p50 | ZeroMQ/Execute p50 |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        std::FILE* dat =
            options.dataFile.empty() ? nullptr : std::fopen(options.dataFile.c_str(), "w");
        if (dat != nullptr) {
            std::fprintf(dat,
                         "# bytes raw_p50 execute_p50 zmq_p50 raw_p99 execute_p99 zmq_p99 (µs)\n");
        }
        for (std::size_t size : options.sizes) {
            double p50[kKinds], p99[kKinds], rate[kKinds];
            for (int kind = 0; kind < kKinds; ++kind) {
                std::vector<double> a, b, c;
                for (const Summary& s : results[kind][size]) {
                    a.push_back(s.p50Us);
                    b.push_back(s.p99Us);
                    c.push_back(s.callsPerSecond);
                }
                p50[kind] = Median(a);
                p99[kind] = Median(b);
                rate[kind] = Median(c);
            }
            // Ratios within each round, then the median over rounds.
            std::vector<double> executeRatio, zmqRatio, zmqToExecute;
            for (int round = 0; round < options.rounds; ++round) {
                const double raw = results[kRaw][size][static_cast<std::size_t>(round)].p50Us;
                const double sdk = results[kExecute][size][static_cast<std::size_t>(round)].p50Us;
                const double zmq = results[kZmq][size][static_cast<std::size_t>(round)].p50Us;
                executeRatio.push_back(sdk / raw);
                zmqRatio.push_back(zmq / raw);
                zmqToExecute.push_back(zmq / sdk);
            }
            std::printf(
                "| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.3f | "
                "%.3f | %.2f |\n",
                SizeName(size).c_str(), p50[kRaw], p99[kRaw], rate[kRaw], p50[kExecute],
                p99[kExecute], rate[kExecute], p50[kZmq], p99[kZmq], rate[kZmq],
                Median(executeRatio), Median(zmqRatio), Median(zmqToExecute));
            if (dat != nullptr) {
                std::fprintf(dat, "%zu %.3f %.3f %.3f %.3f %.3f %.3f\n", size, p50[kRaw],
                             p50[kExecute], p50[kZmq], p99[kRaw], p99[kExecute], p99[kZmq]);
            }
        }
        if (dat != nullptr) {
            std::fclose(dat);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela_compare: %s\n", error.what());
        return 1;
    }
}
