// A program for handle-inheritance tests: vela_handle_probe REPORT PARENT_PID [HANDLE...]
//
// Writes to the file REPORT one line per HANDLE value (decimal): the value, then 1 when it names
// a valid handle in this process (else 0), then 1 when that handle is a pipe whose server or
// client is the process PARENT_PID (else 0). A last line "scan N" counts every handle value up
// to 64 Ki that is a pipe of PARENT_PID, which finds inherited pipes whose values the parent
// could not pass. A value may be valid only because this process opened something of its own
// there; a pipe of the parent it can only have inherited.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsValid(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

bool IsPipeOf(HANDLE handle, ULONG parent) {
    if (!IsValid(handle) || GetFileType(handle) != FILE_TYPE_PIPE) {
        return false;
    }
    ULONG server = 0;
    ULONG client = 0;
    return (GetNamedPipeServerProcessId(handle, &server) && server == parent) ||
           (GetNamedPipeClientProcessId(handle, &client) && client == parent);
}

HANDLE FromValue(unsigned long long value) {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vela_handle_probe REPORT PARENT_PID [HANDLE...]\n");
        return 2;
    }
    const std::string report = argv[1];
    const ULONG parent = std::strtoul(argv[2], nullptr, 10);
    std::string text;
    for (int i = 3; i < argc; ++i) {
        const unsigned long long value = std::strtoull(argv[i], nullptr, 10);
        const HANDLE handle = FromValue(value);
        text += std::to_string(value) + " " + (IsValid(handle) ? "1" : "0") + " " +
                (IsPipeOf(handle, parent) ? "1" : "0") + "\n";
    }
    int found = 0;
    for (unsigned long long value = 4; value <= 0x10000; value += 4) {
        found += IsPipeOf(FromValue(value), parent) ? 1 : 0;
    }
    text += "scan " + std::to_string(found) + "\n";
    // Written under another name and renamed once complete, so a test never reads half of it.
    const std::string partial = report + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        return 3;
    }
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return std::rename(partial.c_str(), report.c_str()) == 0 ? 0 : 3;
}
