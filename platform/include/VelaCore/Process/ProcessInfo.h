#ifndef VELACORE_PROCESS_PROCESSINFO_H
#define VELACORE_PROCESS_PROCESSINFO_H

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Process {

// One running process.
class VELACORE_API ProcessInfo : public Core::AllocatableObject {
public:
    // The file name of the process's executable, without its folder ("server.exe", "bash").
    Core::VelaString name;
    int processId = 0;
};

}  // namespace Corvane::Wexel::Vela::Process

#endif
