// vela-cli's look at a reply's top level ("is this an error reply?"): no input crashes it, and
// its answer is the one that a JSON library's full reading of the same text gives, where that
// library reads the text at all: JSON's grammar takes a number of any size, which the library
// refuses once it is beyond a double's range (1e400), and such a text is left unjudged.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    nlohmann::json oracle;
    try {
        oracle = nlohmann::json::parse(input);
    } catch (const nlohmann::json::out_of_range&) {
        return 0;  // a number the library cannot hold: no reading to compare with
    } catch (const nlohmann::json::parse_error&) {
        oracle = nlohmann::json();  // not JSON: not an error reply either
    }
    bool expected = false;
    if (oracle.is_object()) {
        // The library keeps the last of duplicate members, as the reader must.
        const auto ok = oracle.find("ok");
        expected = oracle.contains("error") ||
                   (ok != oracle.end() && ok->is_boolean() && !ok->get<bool>());
    }
    FUZZ_CHECK(vela_tools::Json::IsErrorReply(input) == expected);
    return 0;
}
