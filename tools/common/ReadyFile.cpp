#include "ReadyFile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Process.h"
#include "StopSignal.h"
#include "TextFile.h"

namespace vela_tools {

namespace fs = std::filesystem;

namespace {

// The number that the one line of `text` holds; -1 when it holds none.
int NumberLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
        return -1;
    }
    return std::stoi(text);
}

}  // namespace

bool ReadyFile::Write(const std::string& path, std::string& error) {
    const fs::path target = fs::u8path(path);
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(Process::CurrentId());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << Process::CurrentId() << '\n';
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
    const int id = NumberLine(text);
    if (id < 0) {
        error = path + ": not a ready file of vela-server (it holds no process id)";
    }
    return id;
}

bool ReadyFile::Exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::u8path(path), ignored);
}

bool ReadyFile::Remove(const std::string& path, std::string& error) {
    std::error_code failure;
    fs::remove(fs::u8path(path), failure);
    if (failure) {
        error = path + ": cannot remove the ready file: " + failure.message();
        return false;
    }
    return true;
}

void ReadyFile::RemoveIfOwn(const std::string& path) {
    std::string error;
    if (Read(path, error) == Process::CurrentId()) {
        Remove(path, error);
    }
}

void ReadyFile::WriteExit(const std::string& path, int status, const std::string& text) {
    std::ofstream file(fs::u8path(path + ".exit"), std::ios::binary | std::ios::trunc);
    file << status << '\n' << text;
}

int ReadyFile::TakeExit(const std::string& path, std::string& text) {
    std::string error;
    if (!TextFile::Read(path + ".exit", "exit file", text, error)) {
        return -1;
    }
    std::error_code ignored;
    fs::remove(fs::u8path(path + ".exit"), ignored);
    const std::size_t end = text.find('\n');
    const int status = NumberLine(text.substr(0, end));
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    return status;
}

void ReadyFile::Watch(const std::string& tool, const std::string& path, long exitAfterSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(exitAfterSeconds);
    while (!StopSignal::WaitFor(std::chrono::milliseconds(100))) {
        if (!path.empty() && !Exists(path)) {
            std::fprintf(stderr, "%s: the ready file %s was removed\n", tool.c_str(), path.c_str());
            StopSignal::Raise();
        } else if (exitAfterSeconds > 0 && std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "%s: %ld s have passed (--exit-after)\n", tool.c_str(),
                         exitAfterSeconds);
            StopSignal::Raise();
        }
    }
}

}  // namespace vela_tools
