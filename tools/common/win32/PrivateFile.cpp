#include "PrivateFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "Utf16.h"

namespace vela_tools {

namespace {

// A protected DACL (nothing inherited from the folder) that grants all of a file's rights to
// this process's user and to LocalSystem, and nothing to anybody else; null when this user
// cannot be read. Freed with LocalFree.
PSECURITY_DESCRIPTOR OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size == 0 ? 1 : size);
    wchar_t* sid = nullptr;
    const bool known =
        GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
    CloseHandle(token);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (known) {
        const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;SY)(A;;FA;;;") + sid + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            descriptor = nullptr;
        }
    }
    return descriptor;
}

}  // namespace

std::FILE* PrivateFile::Create(const std::string& path, std::string& error) {
    const std::wstring name = ToUtf16(path);
    if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = path + ": cannot replace the file: " + ErrorText(GetLastError());
        return nullptr;
    }
    PSECURITY_DESCRIPTOR descriptor = OwnerOnly();
    if (descriptor == nullptr) {
        error = path + ": cannot make an owner-only file: " + ErrorText(GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    // CREATE_NEW: only a file created here takes the descriptor.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD failure = GetLastError();
    LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE) {
        error = path + ": cannot create the file: " + ErrorText(failure);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file == nullptr) {
        error = path + ": cannot write the file";
        if (fd < 0) {
            CloseHandle(handle);
        } else {
            _close(fd);
        }
    }
    return file;
}

}  // namespace vela_tools
