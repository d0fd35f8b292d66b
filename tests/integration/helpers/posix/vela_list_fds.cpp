// Lists the descriptors this process was started with: vela_list_fds OUTPUT
//
// Writes one line per open descriptor, "<number> <what it refers to>", to the file OUTPUT,
// which appears whole (written beside it and renamed), for a parent that cannot wait for it.

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vela_list_fds OUTPUT\n");
        return 2;
    }
    // Read the list before opening the output, so that the output is not in it.
    std::string lines;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return 1;
    }
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        lines += std::string(entry->d_name) + " " +
                 (length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?") + "\n";
    }
    closedir(directory);
    const std::string partial = std::string(argv[1]) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        return 1;
    }
    std::fputs(lines.c_str(), out);
    std::fclose(out);
    return std::rename(partial.c_str(), argv[1]) == 0 ? 0 : 1;
}
