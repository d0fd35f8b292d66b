#include "Process.h"

#include <windows.h>

#include "Utf16.h"
#include "common/CommandLine.h"

namespace vela_tools {

int Process::CurrentId() {
    return static_cast<int>(GetCurrentProcessId());
}

std::string Process::ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            path.resize(length);
            return ToUtf8(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

bool Process::Runs(int id) {
    if (id <= 0) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

void Process::End(int id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

namespace {

struct Handle {
    HANDLE handle;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
            CloseHandle(handle);
        }
    }
};

}  // namespace

int Process::StartInBackground(const std::string& path, const std::vector<std::string>& arguments,
                               const std::string& log, std::string& error) {
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = ToUtf16(Corvane::Wexel::Vela::CommandLine::Join(words));
    // The program's standard handles are given to it at its start: a program started without
    // them has its C streams bound to nothing, which nothing can rebind later.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const Handle output{CreateFileW(ToUtf16(log).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (output.handle == INVALID_HANDLE_VALUE) {
        error = log + ": cannot write the log: " + ErrorText(GetLastError());
        return -1;
    }
    const Handle input{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr)};
    // Only these two are inherited: a pipe of the command that started it (a test runner's
    // output) would otherwise stay open for as long as the server runs.
    HANDLE handles[] = {input.handle, output.handle};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (input.handle == INVALID_HANDLE_VALUE ||
        !InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   sizeof handles, nullptr, nullptr)) {
        error = "cannot prepare the start of " + path + ": " + ErrorText(GetLastError());
        return -1;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.handle;
    startup.StartupInfo.hStdOutput = output.handle;
    startup.StartupInfo.hStdError = output.handle;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    // No console of this one's and a process group of its own: closing that console or a
    // Ctrl-C there does not end it; out of this one's job where the job allows it.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    const std::wstring application = ToUtf16(path);
    const auto start = [&](DWORD extra) {
        return CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              flags | extra, nullptr, nullptr, &startup.StartupInfo,
                              &process) != FALSE;
    };
    const bool started =
        start(CREATE_BREAKAWAY_FROM_JOB) || (GetLastError() == ERROR_ACCESS_DENIED && start(0));
    const DWORD failure = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!started) {
        error = "cannot start " + path + ": " + ErrorText(failure);
        return -1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(process.dwProcessId);
}

}  // namespace vela_tools
