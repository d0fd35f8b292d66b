// The command-line splitter against its quoting function: any argv, quoted and joined, splits
// back into the same argv; and splitting is stable (what a split gives, joined, splits the same).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/CommandLine.h"

#include "FuzzCheck.h"

namespace CommandLine = Corvane::Wexel::Vela::CommandLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The input as an argv: words separated by NUL bytes, which no word can hold.
    std::vector<std::string> argv;
    if (!input.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = input.find('\0', start);
            argv.push_back(input.substr(start, end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    for (const std::string& word : argv) {
        FUZZ_CHECK(CommandLine::Split(CommandLine::Quote(word)) == std::vector<std::string>{word});
    }
    FUZZ_CHECK(CommandLine::Split(CommandLine::Join(argv)) == argv);

    // The input as command-line text.
    const std::string text = input.substr(0, input.find('\0'));
    const std::vector<std::string> words = CommandLine::Split(text);
    FUZZ_CHECK(CommandLine::Split(CommandLine::Join(words)) == words);
    return 0;
}
