#ifndef VELA_BENCH_FIGURES_H
#define VELA_BENCH_FIGURES_H

// What the comparison programs of both systems share: payloads, the request envelope, and the
// figures over rounds. Nothing here touches the system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vela_bench {

// `size` bytes of JSON text: a quoted string of letters.
std::string MakeData(std::size_t size);
// The Execute request envelope the SDK sends for `data`.
std::string ExecuteEnvelope(const std::string& data);
// "64 B", "1 KiB", "4 MiB".
std::string SizeName(std::size_t size);

double Median(std::vector<double> values);
// The value at `fraction` (0 the least, 1 the greatest) of `values`, between two neighbours
// where it falls between them; 0 for none.
double Quantile(std::vector<double> values, double fraction);

// Percentiles and rate of one series of round-trip times (a percentile is the sample at or just
// below its rank, not between two).
struct Summary {
    double p50Us = 0;
    double p99Us = 0;
    double callsPerSecond = 0;
};
Summary Summarise(std::vector<std::uint64_t> nanoseconds);

}  // namespace vela_bench

#endif
