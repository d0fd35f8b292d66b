#ifndef VELACORE_WIN32_LAUNCHPATH_H
#define VELACORE_WIN32_LAUNCHPATH_H

#include <string>

namespace Corvane::Wexel::Vela::Win32 {

// The full path that the system would start for `path`, or empty when there is none or when it
// names a batch file (which the system hands to the command interpreter, whose own reading of
// the arguments would run what they hold). The extension is read as the system reads the
// name: after the path is made full and the trailing dots and blanks that file names ignore
// are gone ("run.bat .", "run.bat.." and "RUN.BAT" are all run.bat).
std::wstring LaunchPath(const std::wstring& path);

}  // namespace Corvane::Wexel::Vela::Win32

#endif
