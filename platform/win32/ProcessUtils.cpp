#include <VelaCore/Process/Utils.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "win32/Handle.h"
#include "win32/LaunchPath.h"

namespace Corvane::Wexel::Vela::Win32 {

namespace {

bool IsBatchFile(const std::wstring& resolved) {
    std::wstring name = resolved.substr(resolved.find_last_of(L"\\/") + 1);
    // "run.bat::$DATA" is the file's data stream, that is run.bat itself.
    name = name.substr(0, name.find(L':'));
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        name.pop_back();
    }
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) {
        return false;
    }
    std::wstring extension = name.substr(dot + 1);
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return extension == L"bat" || extension == L"cmd";
}

// The full path that the system will open for `path`; empty when it has none.
std::wstring FullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

}  // namespace

std::wstring LaunchPath(const std::wstring& path) {
    std::wstring full = path.empty() ? std::wstring() : FullPath(path);
    return full.empty() || IsBatchFile(full) ? std::wstring() : full;
}

}  // namespace Corvane::Wexel::Vela::Win32

namespace Corvane::Wexel::Vela::Process {

int Utils::LaunchProcess(const Core::VelaString& path, const Core::VelaString& name,
                         const Core::VelaString& arguments) {
    const std::string file(path.c_str(), path.length());
    std::wstring given;
    if (file.empty() || !Win32::Widen(file, given)) {
        return -1;
    }
    const std::wstring application = Win32::LaunchPath(given);
    if (application.empty()) {
        return -1;
    }
    std::vector<std::string> words{std::string(name.c_str())};
    for (std::string& word : CommandLine::Split(arguments.c_str())) {
        words.push_back(std::move(word));
    }
    std::wstring commandLine;
    if (!Win32::Widen(CommandLine::Join(words), commandLine)) {
        return -1;
    }
    // The program starts in its own folder (its install folder), not in the caller's.
    const std::wstring folder = application.substr(0, application.find_last_of(L"\\/") + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The full path as the application name: no search along PATH. No handle is inherited. The
    // program outlives its launcher: no console of the caller's (closing that console would end
    // it), a process group of its own (a Ctrl-C there does not reach it), and out of the
    // caller's job where the job allows it (a kill-on-close job would end it with the caller).
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    const auto start = [&](DWORD extra) {
        return CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                              flags | extra, nullptr, folder.c_str(), &startup, &process) != FALSE;
    };
    // A job that does not allow breaking away refuses the first call with access denied.
    if (!start(CREATE_BREAKAWAY_FROM_JOB) && (GetLastError() != ERROR_ACCESS_DENIED || !start(0))) {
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
    // Owned until the array takes it: a copy that throws must not leak what came before.
    std::unique_ptr<ProcessInfo[]> processes(new ProcessInfo[found.size()]);
    for (std::size_t i = 0; i < found.size(); ++i) {
        processes[i].name = Core::VelaString(found[i].first.data(), found[i].first.size());
        processes[i].processId = static_cast<int>(found[i].second);
    }
    return Core::DynamicArray<ProcessInfo>(processes.release(), found.size());
}

}  // namespace Corvane::Wexel::Vela::Process
