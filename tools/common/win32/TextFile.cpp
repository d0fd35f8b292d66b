/*
 * Reads a whole file through one handle, refusing it at the first check that fails: directory,
 * cannot be opened, not on disk, too large. The size found up front serves only to refuse early
 * and to reserve memory, and the loop reads until the end of the file. Text already appended stays
 * there on a failure, and TextFile::Read clears it.
 */
#include "TextFile.h"

#include <windows.h>

#include "Utf16.h"

namespace vela_tools {

namespace {

struct FileHandle {
    HANDLE handle;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

}  // namespace

TextFile::Outcome TextFile::ReadSystem(const std::string& path, std::size_t limit,
                                       std::string& text, std::string& reason) {
    const std::wstring name = ToUtf16(path);
    // A folder cannot be opened as a file; asked first, it is named for what it is.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Outcome::Directory;
    }
    // Opening a pipe or a device does not wait; what was opened is checked before any read.
    const FileHandle file{CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        reason = ErrorText(GetLastError());
        return Outcome::CannotOpen;
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK) {
        return Outcome::NotRegular;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) {
        reason = ErrorText(GetLastError());
        return Outcome::ReadFailed;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > limit) {
        return Outcome::TooLarge;
    }
    text.clear();
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) {
            reason = ErrorText(GetLastError());
            return Outcome::ReadFailed;
        }
        if (got == 0) {
            return Outcome::Read;
        }
        // The file may have grown since its size was taken: with a limit of 10 and 8 bytes held, a
        // read of 3 is refused.
        if (text.size() + got > limit) {
            return Outcome::TooLarge;
        }
        text.append(buffer, got);
    }
}

}  // namespace vela_tools
