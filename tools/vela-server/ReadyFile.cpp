/*
 * Keeps a small file whose content is a process id and whose presence is a signal to other
 * processes. Write fills a temporary file and renames it into place, Read accepts nothing but a
 * short run of digits, and RemoveIfOwn joins Read and Remove.
 */
#include "ReadyFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "Process.h"
#include "TextFile.h"

namespace vela_server {

namespace fs = std::filesystem;
using vela_tools::Process;

bool ReadyFile::Write(const std::string& path, std::string& error) {
    const fs::path target = fs::u8path(path);
    // The temporary file lies beside the target, so the rename stays within one directory. The
    // process id in its name keeps two processes that write the same path apart.
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(Process::CurrentId());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << Process::CurrentId() << '\n';
        // Closing before the test flushes the buffer, so an error that shows only then, such as a
        // full disk, is caught too.
        file.close();
        if (!file) {
            error = path + ": cannot write the ready file";
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code failure;
    fs::rename(temporary, target, failure);
    if (failure) {
        error = path + ": cannot write the ready file: " + failure.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

int ReadyFile::Read(const std::string& path, std::string& error) {
    std::string text;
    if (!vela_tools::TextFile::Read(path, "ready file", text, error, 64)) {
        return -1;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Nine digits fit an int, so std::stoi cannot throw. "1234\r\n" gives 1234, while "12 34" is
    // refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
        error = path + ": not a ready file of vela-server (it holds no process id)";
        return -1;
    }
    return std::stoi(text);
}

bool ReadyFile::Exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::u8path(path), ignored);
}

bool ReadyFile::Remove(const std::string& path, std::string& error) {
    std::error_code failure;
    // A missing file sets no error code here, so it counts as removed.
    fs::remove(fs::u8path(path), failure);
    if (failure) {
        error = path + ": cannot remove the ready file: " + failure.message();
        return false;
    }
    return true;
}

void ReadyFile::RemoveIfOwn(const std::string& path) {
    std::string error;
    // A failed Read gives -1, which equals no process id, so an unreadable file is left alone.
    if (Read(path, error) == Process::CurrentId()) {
        Remove(path, error);
    }
}

}  // namespace vela_server
