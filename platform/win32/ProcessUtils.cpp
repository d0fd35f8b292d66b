#include <VelaCore/Process/Utils.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Process {

namespace {

// Windows hands a batch file to the command interpreter, which would read the arguments with
// its own rules (and run what they hold): such files are never launched.
bool IsBatchFile(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) {
        return false;
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // The system ignores trailing dots and blanks in file names ("run.bat." is run.bat).
    while (!extension.empty() && (extension.back() == '.' || extension.back() == ' ')) {
        extension.pop_back();
    }
    return extension == "bat" || extension == "cmd";
}

}  // namespace

int Utils::LaunchProcess(const Core::VelaString& path, const Core::VelaString& name,
                         const Core::VelaString& arguments) {
    const std::string file(path.c_str(), path.length());
    if (file.empty() || IsBatchFile(file)) {
        return -1;
    }
    std::vector<std::string> words{std::string(name.c_str())};
    for (std::string& word : CommandLine::Split(arguments.c_str())) {
        words.push_back(std::move(word));
    }
    std::wstring application;
    std::wstring commandLine;
    if (!Win32::Widen(file, application) || !Win32::Widen(CommandLine::Join(words), commandLine)) {
        return -1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The full path as the application name: no search along PATH. No handle is inherited; a
    // process group of its own keeps a Ctrl-C in the caller's console from ending it.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    const Win32::UniqueHandle thread(process.hThread);
    const Win32::UniqueHandle owned(process.hProcess);
    return static_cast<int>(process.dwProcessId);
}

Core::DynamicArray<ProcessInfo> Utils::GetRunningProcesses() {
    Win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return {};
    }
    std::vector<std::pair<std::string, DWORD>> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        found.emplace_back(Win32::Narrow(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH)),
                           entry.th32ProcessID);
    }
    if (found.empty()) {
        return {};
    }
    auto* processes = new ProcessInfo[found.size()];
    for (std::size_t i = 0; i < found.size(); ++i) {
        processes[i].name = Core::VelaString(found[i].first.data(), found[i].first.size());
        processes[i].processId = static_cast<int>(found[i].second);
    }
    return Core::DynamicArray<ProcessInfo>(processes, found.size());
}

}  // namespace Corvane::Wexel::Vela::Process
