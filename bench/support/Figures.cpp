/*
 * Builds payloads and labels, and reduces series of measurements to single figures. The functions
 * share no state, and those that sort take their vector by value, so a caller's own vector is not
 * reordered. An empty series gives zeros.
 */
#include "support/Figures.h"

#include <VelaCore/Client/Pipes/RequestMessage.h>
#include <VelaCore/Core/VelaString.h>

#include <algorithm>

namespace vela_bench {

std::string MakeData(std::size_t size) {
    std::string data(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    // Shorter data has no room for both quotes and stays plain letters; size 4 gives "bc" with its
    // quotes.
    if (size >= 2) {
        data.front() = '"';
        data.back() = '"';
    }
    return data;
}

std::string ExecuteEnvelope(const std::string& data) {
    const Corvane::Wexel::Vela::Core::VelaString envelope =
        Corvane::Wexel::Vela::Client::Pipes::RequestMessage::Encode("Execute", data.data(),
                                                                    data.size());
    return std::string(envelope.c_str(), envelope.length());
}

std::string SizeName(std::size_t size) {
    // Only whole multiples take the larger unit: 1536 stays "1536 B".
    if (size >= 1024 * 1024 && size % (1024 * 1024) == 0) {
        return std::to_string(size / (1024 * 1024)) + " MiB";
    }
    if (size >= 1024 && size % 1024 == 0) {
        return std::to_string(size / 1024) + " KiB";
    }
    return std::to_string(size) + " B";
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Quantile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // For 10, 20, 30, 40 and fraction 0.5 the rank is 1.5, halfway between 20 and 30, so 25.
    const double at = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    // The greatest value has no upper neighbour.
    if (below + 1 >= values.size()) {
        return values.back();
    }
    const double part = at - static_cast<double>(below);
    return values[below] * (1 - part) + values[below + 1] * part;
}

Summary Summarise(std::vector<std::uint64_t> nanoseconds) {
    Summary summary;
    if (nanoseconds.empty()) {
        return summary;
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&](double fraction) {
        // The cast cuts the rank down: 1000 samples at 0.99 give 989.01, so index 989.
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(nanoseconds.size() - 1));
        return static_cast<double>(nanoseconds[index]) / 1000.0;
    };
    summary.p50Us = at(0.50);
    summary.p99Us = at(0.99);
    double total = 0;
    for (std::uint64_t value : nanoseconds) {
        total += static_cast<double>(value);
    }
    // The rate comes from the summed call times, so pauses between calls do not lower it.
    summary.callsPerSecond = static_cast<double>(nanoseconds.size()) / (total / 1e9);
    return summary;
}

}  // namespace vela_bench
