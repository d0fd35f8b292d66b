#include <VelaCore/Registry/Utils.h>

#include <windows.h>

#include <cwchar>
#include <string>

#include "win32/Handle.h"

namespace Corvane::Wexel::Vela::Registry {

namespace {

HKEY RootKey(Utils::RegistryKeyTypes root) {
    switch (root) {
        case Utils::ClassesRoot:
            return HKEY_CLASSES_ROOT;
        case Utils::CurrentUser:
            return HKEY_CURRENT_USER;
        case Utils::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case Utils::Users:
            return HKEY_USERS;
        case Utils::CurrentConfig:
            return HKEY_CURRENT_CONFIG;
    }
    return nullptr;
}

}  // namespace

bool Utils::GetRegistryValue(RegistryKeyTypes root, const Core::VelaString& keyPath,
                             const Core::VelaString& valueName, Core::VelaString& value) {
    const HKEY rootKey = RootKey(root);
    std::wstring key;
    std::wstring name;
    if (rootKey == nullptr || !Win32::Widen(keyPath.c_str(), keyPath.length(), key) ||
        !Win32::Widen(valueName.c_str(), valueName.length(), name)) {
        return false;
    }
    // String values only, read in the 64-bit view whatever the caller's bitness. Asked for
    // REG_SZ, the system also returns an expandable string, with its variables expanded.
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    std::wstring text;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        LSTATUS status =
            RegGetValueW(rootKey, key.c_str(), name.c_str(), flags, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS) {
            return false;
        }
        text.resize(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status =
            RegGetValueW(rootKey, key.c_str(), name.c_str(), flags, nullptr, text.data(), &bytes);
        if (status == ERROR_MORE_DATA) {
            continue;  // The value grew between the two calls.
        }
        if (status != ERROR_SUCCESS) {
            return false;
        }
        // The size counts the terminating NUL that RegGetValue guarantees.
        std::size_t length = bytes / sizeof(wchar_t);
        while (length > 0 && text[length - 1] == L'\0') {
            --length;
        }
        // A NUL inside the text would cut it short wherever it is used (a path, a command line):
        // such a value is not a string of ours.
        if (std::wmemchr(text.data(), L'\0', length) != nullptr) {
            return false;
        }
        const std::string utf8 = Win32::Narrow(text.data(), length);
        value = Core::VelaString(utf8.data(), utf8.size());
        return true;
    }
    return false;
}

}  // namespace Corvane::Wexel::Vela::Registry
