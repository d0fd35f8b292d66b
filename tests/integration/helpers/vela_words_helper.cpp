// A program for launch tests: vela_words_helper [WORDS...]
//
// Writes the words it was started with (its first word included), each followed by a NUL byte,
// to the file named by $VELA_WORDS_FILE, and the folder it runs in to that file's name followed
// by ".cwd" (written first), then stays alive (at most two minutes) so that tests can find it
// among the running processes before they end it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ProgramWords.h"

int main(int argc, char** argv) {
    const char* file = std::getenv("VELA_WORDS_FILE");
    if (file == nullptr) {
        std::fprintf(stderr, "VELA_WORDS_FILE is not set\n");
        return 2;
    }
    std::error_code failed;
    const std::string folder = std::filesystem::current_path(failed).u8string();
    if (std::FILE* out = std::fopen((std::string(file) + ".cwd").c_str(), "wb")) {
        std::fwrite(folder.data(), 1, folder.size(), out);
        std::fclose(out);
    }
    const std::string partial = std::string(file) + ".part";
    if (std::FILE* out = std::fopen(partial.c_str(), "wb")) {
        for (const std::string& word : vela_helper::ProgramWords(argc, argv)) {
            std::fwrite(word.c_str(), 1, word.size() + 1, out);
        }
        std::fclose(out);
        // Renamed once complete, so a test never reads half of it.
        std::rename(partial.c_str(), file);
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
