/*
 * Starts a tool with CreateProcessW, its output in files and its input from a pipe or NUL, and
 * follows it through its process handle. The constructor opens the child's three handles, passes
 * on just these and closes its own copies, keeping the process handle and the pipe's write end.
 * WaitFor records the exit code once, and Kill and the destructor go through it. The registry
 * functions change the current user's real registry, so a test has to remove what it set.
 */
#include "ToolHarness.h"

#include <windows.h>

#include <stdexcept>

#include "common/CommandLine.h"
#include "support/TestEnvironment.h"
#include "win32/Utf16.h"

namespace vela_tools_test {

using vela_tools::ToUtf16;

namespace {

// The handle is inheritable, as a child's standard handle must be. Sharing for reading, writing
// and deletion lets a test read the file while the tool still writes to it.
HANDLE OpenForChild(const std::wstring& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherited, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                         const std::string& errorFile, bool pipeInput) {
    HANDLE output = OpenForChild(ToUtf16(outputFile), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE error = OpenForChild(ToUtf16(errorFile), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    if (pipeInput) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        CreatePipe(&input, &writeEnd, &inherited, 0);
        // CreatePipe makes both ends inheritable, so this is taken back for the write end: a child
        // that held it would never see its input end.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    } else {
        input = OpenForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
    }
    // Only the child's own three handles are inherited: another child's input pipe must not
    // stay open in this one.
    HANDLE handles[] = {input, output, error};
    // The first call only reports the size needed. The storage has to stay alive until the list is
    // deleted below.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    // The list keeps a pointer to `handles` and not a copy, so the array must live until the
    // process is created. The handles themselves must be inheritable, and CreateProcessW still
    // needs TRUE for inheritance.
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                              nullptr, nullptr);
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below; the
    // attribute list lies behind the plain part.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = list;
    // Windows takes one command line, not a list of words. CreateProcessW may write to it, so it
    // is a string of its own that can be changed.
    std::wstring commandLine = ToUtf16(Corvane::Wexel::Vela::CommandLine::Join(argv));
    PROCESS_INFORMATION process{};
    // A process group of its own: a console Ctrl-Break can then be sent to it alone.
    // Wine now and then refuses a start with ERROR_INTERNAL_ERROR while many processes start at
    // once; a later attempt succeeds.
    BOOL started = FALSE;
    DWORD failure = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        started = CreateProcessW(
            ToUtf16(argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
            nullptr, nullptr, &startup.StartupInfo, &process);
        // Read at once, before the later calls can overwrite it.
        failure = GetLastError();
        if (started || failure != ERROR_INTERNAL_ERROR) {
            break;
        }
        // Waits 100, 200, 300, 400 and 500 ms, so a start refused five times costs 1.5 seconds
        // before it is reported.
        Sleep(100 * attempt);
    }
    DeleteProcThreadAttributeList(list);
    // The child has its own copies by now. Were the read end kept open here, a write after the
    // child's end would not fail.
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
    if (!started) {
        // No destructor runs after a throw from the constructor, so the write end is closed here.
        if (writeEnd != INVALID_HANDLE_VALUE) {
            CloseHandle(writeEnd);
        }
        throw std::runtime_error("cannot start " + argv.at(0) + " (error " +
                                 std::to_string(failure) + ")");
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = static_cast<int>(process.dwProcessId);
    // Kept as a number so that the header needs no Windows types; -1 means that there is no pipe.
    input_ = writeEnd == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(writeEnd);
}

ToolProcess::~ToolProcess() {
    // Kill needs the process handle, which is therefore closed last.
    Kill();
    CloseInput();
    if (process_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(process_));
    }
}

bool ToolProcess::Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && input_ >= 0) {
        DWORD wrote = 0;
        // A write of zero bytes counts as a failure too, as the loop would otherwise never move
        // on.
        if (!WriteFile(reinterpret_cast<HANDLE>(input_), text.data() + done,
                       static_cast<DWORD>(text.size() - done), &wrote, nullptr) ||
            wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return done == text.size();
}

void ToolProcess::CloseInput() {
    if (input_ >= 0) {
        CloseHandle(reinterpret_cast<HANDLE>(input_));
        input_ = -1;
    }
}

bool ToolProcess::WaitFor(std::chrono::milliseconds timeout) {
    if (ended_) {
        return true;
    }
    // A timeout of zero returns at once with the present state.
    if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    // Codes above the range of int turn negative: 0xC0000005, an access violation, becomes
    // -1073741819.
    status_ = static_cast<int>(code);
    ended_ = true;
    return true;
}

// The number is not used: whichever signal a test sends, the tool ends with status 137.
void ToolProcess::Signal(int) {
    Kill();
}

void ToolProcess::Kill() {
    if (!ended_ && process_ != nullptr) {
        // The code 137 is 128 + 9, what the POSIX side reports after SIGKILL, so tests can expect
        // the same status. TerminateProcess only begins the end, hence the wait after it.
        TerminateProcess(static_cast<HANDLE>(process_), 137);
        WaitFor(std::chrono::hours(1));
    }
}

std::string ToolPath(const std::string& name) {
    return vela_test::ExecutableDirectory() + "\\" + name + ".exe";
}

void SetInstalled(const std::string& key, const std::string& folder, const std::string& version) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ToUtf16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the registry key " + key);
    }
    for (const auto& value :
         {std::make_pair(L"InstallDir", folder), std::make_pair(L"Version", version)}) {
        const std::wstring text = ToUtf16(value.second);
        // The size is in bytes and includes the closing null: "1.0" takes (3 + 1) * 2 = 8.
        RegSetValueExW(opened, value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(opened);
}

void RemoveInstalled(const std::string& key) {
    // The results are ignored, so removing a key that does not exist is no error.
    RegDeleteTreeW(HKEY_CURRENT_USER, ToUtf16(key).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, ToUtf16(key).c_str());
}

bool PipesAreSocketFiles() {
    return false;
}

}  // namespace vela_tools_test
