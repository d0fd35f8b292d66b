#include "support/ExecuteClient.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "support/Figures.h"

namespace vela_bench {

using Corvane::Wexel::Vela::Core::VelaString;

ExecuteClient::ExecuteClient(const std::string& name, const std::string& data, int registerAttempts)
    : proxy_(name.c_str()), request_(data.c_str()), envelope_(ExecuteEnvelope(data)) {
    for (int attempt = 1;; ++attempt) {
        try {
            proxy_.RegisterClient("{}");
            return;
        } catch (const std::exception&) {
            if (attempt >= registerAttempts) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

ExecuteClient::~ExecuteClient() {
    try {
        proxy_.DeRegisterClient("{}");
    } catch (...) {
    }
}

// The previous reply is released first, inside the clock, as a client's reply that lives for one
// turn of its loop is.
void ExecuteClient::Call() {
    reply_ = VelaString();
    reply_ = proxy_.Execute(request_);
}

bool ExecuteClient::Check() const {
    return reply_.length() == envelope_.size() &&
           std::memcmp(reply_.c_str(), envelope_.data(), envelope_.size()) == 0;
}

}  // namespace vela_bench
