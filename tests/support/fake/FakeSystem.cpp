// Registry, file system and processes, answered from the fake's tables.

#include <VelaCore/Core/FileSystem/Constants.h>
#include <VelaCore/Core/FileSystem/FileManagement.h>
#include <VelaCore/Process/Utils.h>
#include <VelaCore/Registry/Utils.h>

#include <string>

#include "support/Text.h"
#include "support/fake/FakePlatform.h"

namespace Corvane::Wexel::Vela {

namespace {
using vela_test::Text;

}  // namespace

// Logs the lookup, then leaves the decision to onRegistry if it is set, without consulting the
// table. Otherwise the table is searched under the joined key, and on a miss value stays as it
// was.
bool Registry::Utils::GetRegistryValue(RegistryKeyTypes root, const Core::VelaString& keyPath,
                                       const Core::VelaString& valueName, Core::VelaString& value) {
    auto& fake = fake::Get();
    fake.Log("GetRegistryValue " + std::to_string(static_cast<int>(root)) + " " + Text(keyPath) +
             " " + Text(valueName));
    if (fake.onRegistry) {
        return fake.onRegistry(root, Text(keyPath), Text(valueName), value);
    }
    auto found = fake.registry.find(fake::Platform::Key(root, Text(keyPath), Text(valueName)));
    if (found == fake.registry.end()) {
        return false;
    }
    value = Core::VelaString(found->second.c_str(), found->second.size());
    return true;
}

const char* Core::FileSystem::Constants::GetPathSeparator() noexcept {
    // The pointer leads into the platform's own string, so it may dangle once pathSeparator is
    // assigned again, as Reset() does.
    return fake::Get().pathSeparator.c_str();
}

bool Core::FileSystem::FileManagement::Exists(const char* path) noexcept {
    auto& fake = fake::Get();
    // A std::string cannot be built from a null pointer, so null is logged as "(null)" and then
    // reported as not existing.
    fake.Log(std::string("Exists ") + (path ? path : "(null)"));
    return path != nullptr && fake.files.count(path) != 0;
}

int Process::Utils::LaunchProcess(const Core::VelaString& path, const Core::VelaString& name,
                                  const Core::VelaString& arguments) {
    auto& fake = fake::Get();
    fake.Log("LaunchProcess " + Text(path) + " | " + Text(name) + " | " + Text(arguments));
    // The hook's number is returned unchanged, which is 4242 after Reset().
    return fake.onLaunch(Text(path), Text(name), Text(arguments));
}

Core::DynamicArray<Process::ProcessInfo> Process::Utils::GetRunningProcesses() {
    auto& fake = fake::Get();
    fake.Log("GetRunningProcesses");
    if (fake.onGetRunningProcesses) {
        // Runs before the count is taken, so a hook can throw to fail the call or change the
        // process list and have that show in the result.
        fake.onGetRunningProcesses();
    }
    const std::size_t count = fake.processes.size();
    ProcessInfo* infos = count ? new ProcessInfo[count] : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        infos[i].name = Core::VelaString(fake.processes[i].c_str());
        // Ids follow the position in the list: the first process gets 100, the third 102.
        infos[i].processId = static_cast<int>(100 + i);
    }
    return Core::DynamicArray<ProcessInfo>(infos, count);
}

}  // namespace Corvane::Wexel::Vela
