#ifndef VELACORE_PROCESS_UTILS_H
#define VELACORE_PROCESS_UTILS_H

#include <VelaCore/Core/DynamicArray.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>
#include <VelaCore/Process/ProcessInfo.h>

namespace Corvane::Wexel::Vela::Process {

class VELACORE_API Utils {
public:
    // Starts the executable `path` directly (never through a shell) with `name` as its first
    // word and `arguments` split into words by the Windows command-line rules. The new process
    // runs on its own (its own session on POSIX), outlives the caller, inherits no handle of
    // the libraries and is never left a zombie. On Windows it gets no console of the caller's
    // (closing that console does not end it; a console program's output goes nowhere) and
    // leaves the caller's job where the job allows breaking away. Returns its process id, or -1
    // when nothing was started (missing or non-executable file; on Windows also a batch file,
    // however its name is spelt: "run.bat .", "RUN.BAT::$DATA").
    static int LaunchProcess(const Core::VelaString& path, const Core::VelaString& name,
                             const Core::VelaString& arguments);

    // One entry per running process. An empty array when the list cannot be read.
    static Core::DynamicArray<ProcessInfo> GetRunningProcesses();
};

}  // namespace Corvane::Wexel::Vela::Process

#endif
