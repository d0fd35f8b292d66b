#include <VelaCore/Registry/Utils.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/RegFile.h"
#include "common/Trace.h"
#include "posix/Handle.h"

namespace Corvane::Wexel::Vela::Registry {

namespace {

// A registry file larger than this is not read: no export of a single product comes near it.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

const char* RootName(Utils::RegistryKeyTypes root) {
    switch (root) {
        case Utils::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case Utils::CurrentUser:
            return "HKEY_CURRENT_USER";
        case Utils::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case Utils::Users:
            return "HKEY_USERS";
        case Utils::CurrentConfig:
            return "HKEY_CURRENT_CONFIG";
    }
    return nullptr;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// $VELA_REGISTRY_DIR, else $XDG_CONFIG_HOME/vela/registry, else ~/.config/vela/registry.
std::string RegistryDirectory() {
    std::string dir = Environment("VELA_REGISTRY_DIR");
    if (!dir.empty()) {
        return dir;
    }
    dir = Environment("XDG_CONFIG_HOME");
    if (!dir.empty()) {
        return dir + "/vela/registry";
    }
    std::string home = Environment("HOME");
    if (home.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
            result != nullptr && result->pw_dir != nullptr) {
            home = result->pw_dir;
        }
    }
    return home.empty() ? std::string() : home + "/.config/vela/registry";
}

// The whole content of the regular file `path`; false when it cannot be read or is not a
// regular file.
bool ReadFile(const std::string& path, std::string& content) {
    // Non-blocking, so that a FIFO (or a link to one) in the file's place cannot hold the open;
    // fstat of what was opened then refuses it.
    const Posix::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        VELA_TRACE_LINE("registry file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
    if (!ok) {
        VELA_TRACE_LINE("registry file %s: not a regular file of at most %ld bytes", path.c_str(),
                        static_cast<long>(kMaxFileSize));
    }
    if (ok) {
        // One byte beyond the size, so that the end is found without growing the string (which
        // would double it) unless the file grew since fstat.
        content.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t done = 0;
        // Read to the end even if the file grew or shrank since fstat.
        for (;;) {
            if (done == content.size()) {
                content.resize(done + 4096);
            }
            const ssize_t got = read(fd.get(), &content[done], content.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            done += static_cast<std::size_t>(got);
            if (done > static_cast<std::size_t>(kMaxFileSize)) {
                ok = false;
                break;
            }
        }
        content.resize(done);
    }
    return ok;
}

}  // namespace

bool Utils::GetRegistryValue(RegistryKeyTypes root, const Core::VelaString& keyPath,
                             const Core::VelaString& valueName, Core::VelaString& value) {
    const char* rootName = RootName(root);
    const std::string dir = RegistryDirectory();
    if (rootName == nullptr || dir.empty()) {
        return false;
    }
    std::string content;
    const std::string path = dir + "/" + rootName + ".reg";
    if (!ReadFile(path, content)) {
        return false;
    }
    // Sections name the full key, root included, as regedit exports them.
    std::string key = rootName;
    if (!keyPath.empty()) {
        key += '\\';
        key.append(keyPath.c_str(), keyPath.length());
    }
    std::string text;
    if (!RegFile::FindValue(content.data(), content.size(), key,
                            std::string(valueName.c_str(), valueName.length()), text)) {
        // The reader cannot tell a missing value from a file that is not a .reg file as a whole
        // (which reads as empty): the line names both.
        VELA_TRACE_LINE(
            "registry file %s: no string value \"%s\" in [%s], or the file does not "
            "follow the .reg format as a whole",
            path.c_str(), valueName.c_str(), key.c_str());
        return false;
    }
    value = Core::VelaString(text.data(), text.size());
    return true;
}

}  // namespace Corvane::Wexel::Vela::Registry
