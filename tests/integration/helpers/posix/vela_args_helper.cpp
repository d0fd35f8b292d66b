// A program for the launch tests: vela_args_helper WORDS...
//
// Writes what it was started with to $VELA_ARGS_OUT.args (every word of argv, the first one
// included, each ended by a NUL), $VELA_ARGS_OUT.cwd (the folder it runs in) and
// $VELA_ARGS_OUT.info ("pid sid ppid" and the descriptors it holds above 2, one line), each made
// whole by a rename, .info last. Then it waits to be ended, or exits at
// once when $VELA_ARGS_MODE is "exit".

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteWhole(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The descriptors open above 2, as "3,7,", leaving out the one used to list them.
std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "unknown";
    }
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) {
            list += std::to_string(fd) + ",";
        }
    }
    closedir(dir);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = std::getenv("VELA_ARGS_OUT");
    if (out == nullptr) {
        std::fprintf(stderr, "vela_args_helper: VELA_ARGS_OUT is not set\n");
        return 2;
    }
    std::string words;
    for (int i = 0; i < argc; ++i) {
        words.append(argv[i], std::strlen(argv[i]) + 1);
    }
    const std::string info = std::to_string(getpid()) + " " + std::to_string(getsid(0)) + " " +
                             std::to_string(getppid()) + " " + OpenDescriptors() + "\n";
    char folder[PATH_MAX];
    const std::string cwd = getcwd(folder, sizeof folder) != nullptr ? folder : "";
    if (!WriteWhole(std::string(out) + ".args", words) ||
        !WriteWhole(std::string(out) + ".cwd", cwd) ||
        !WriteWhole(std::string(out) + ".info", info)) {
        return 3;
    }
    const char* mode = std::getenv("VELA_ARGS_MODE");
    if (mode != nullptr && std::strcmp(mode, "exit") == 0) {
        return 0;
    }
    for (;;) {
        pause();
    }
}
