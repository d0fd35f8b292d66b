// The Windows side of the named-pipe comparison: a message-mode pipe \\.\pipe\NAME that echoes
// every message back whole, one client after another, until it is terminated.
//   vela_win_echo_server NAME [CPU_MASK]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads one whole message into `message`; false when the client has gone.
bool ReadWhole(HANDLE pipe, std::vector<char>& buffer, DWORD& length) {
    length = 0;
    for (;;) {
        if (buffer.size() - length < 64 * 1024) {
            buffer.resize(buffer.size() * 2);
        }
        DWORD got = 0;
        const BOOL done = ReadFile(pipe, buffer.data() + length,
                                   static_cast<DWORD>(buffer.size() - length), &got, nullptr);
        length += got;
        if (done) {
            return true;
        }
        if (GetLastError() != ERROR_MORE_DATA) {
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vela_win_echo_server NAME [CPU_MASK]\n");
        return 2;
    }
    if (argc > 2) {
        SetProcessAffinityMask(GetCurrentProcess(), std::strtoull(argv[2], nullptr, 0));
    }
    const std::string path = std::string("\\\\.\\pipe\\") + argv[1];
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       1024 * 1024, 1024 * 1024, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "cannot create %s: %lu\n", path.c_str(), GetLastError());
            return 1;
        }
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD length = 0;
            while (ReadWhole(pipe, buffer, length)) {
                DWORD written = 0;
                if (!WriteFile(pipe, buffer.data(), length, &written, nullptr) ||
                    written != length) {
                    break;
                }
            }
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }
}
