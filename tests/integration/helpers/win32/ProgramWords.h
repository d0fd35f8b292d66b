#ifndef VELA_TESTS_PROGRAMWORDS_H
#define VELA_TESTS_PROGRAMWORDS_H

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace vela_helper {

// The words this program was started with, as the system splits its command line (not as the
// C runtime does, whose rules differ between versions).
inline std::vector<std::string> ProgramWords(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 0; words != nullptr && i < count; ++i) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), size, nullptr, nullptr);
        word.pop_back();  // The terminating NUL.
        result.push_back(word);
    }
    LocalFree(words);
    return result;
}

}  // namespace vela_helper

#endif
