// vela-cli's look at a reply's top level ("is this an error reply?"): no input crashes it, and
// its answer is the one that a JSON library's full reading of the same text gives.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const nlohmann::json oracle = nlohmann::json::parse(input, nullptr, false);
    bool expected = false;
    if (!oracle.is_discarded() && oracle.is_object()) {
        // The library keeps the last of duplicate members, as the reader must.
        const auto ok = oracle.find("ok");
        expected = oracle.contains("error") ||
                   (ok != oracle.end() && ok->is_boolean() && !ok->get<bool>());
    }
    FUZZ_CHECK(vela_tools::Json::IsErrorReply(input) == expected);
    return 0;
}
