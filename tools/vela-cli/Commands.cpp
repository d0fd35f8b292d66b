#include "Commands.h"

#include <VelaCore/Client/Pipes/EventListener.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "CliApplication.h"
#include "CliArguments.h"
#include "CliProxy.h"
#include "EventPrinter.h"
#include "Json.h"
#include "ServerWait.h"
#include "StopSignal.h"

namespace vela_cli {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;
using vela_tools::Json;
using vela_tools::StopSignal;

namespace {

const char kDefaultPipe[] = "VelaDemo";
const char kDefaultRegistration[] = "{\"client\": \"vela-cli\"}";
const char kDefaultDeregistration[] = "{}";

const char kConnectionOptions[] =
    "  --pipe NAME        request pipe name (default VelaDemo)\n"
    "  --wait N           attempts to find the server, one second apart (default 11)\n";

const char kRegisterUsage[] =
    "usage: vela-cli register [--pipe NAME] [--wait N] [DATA]\n"
    "\n"
    "Registers with DATA (default {\"client\": \"vela-cli\"}) and prints the server's reply.\n"
    "The connection is then closed without a deregistration.\n";
const char kExecuteUsage[] =
    "usage: vela-cli execute [--pipe NAME] [--wait N] [--register DATA] [--deregister DATA]\n"
    "                        [DATA...]\n"
    "\n"
    "Registers, sends one Execute request per DATA (or per line of standard input when no\n"
    "DATA is given), prints each reply on its own line, and deregisters.\n"
    "  --register DATA    registration data (default {\"client\": \"vela-cli\"})\n"
    "  --deregister DATA  deregistration data (default {})\n";
const char kDeRegisterUsage[] =
    "usage: vela-cli deregister [--pipe NAME] [--wait N] [--register DATA] [DATA]\n"
    "\n"
    "Registers, then deregisters with DATA (default {}); the server sends no reply.\n";
const char kListenUsage[] =
    "usage: vela-cli listen [--pipe NAME] [--wait N] [--count N] [--register DATA] [TYPE...]\n"
    "\n"
    "Prints each event of the given TYPEs (all events when none is given) from the event\n"
    "pipe NAMEEvent as one 'TYPE DATA' line, until interrupted (Ctrl-C) or N are printed.\n"
    "  --count N          stop after N events\n"
    "  --register DATA    register on the request pipe first, deregister at the end\n";
const char kAppUsage[] =
    "usage: vela-cli app --key KEY [--root ROOT] [--location-value NAME]\n"
    "                    [--version-value NAME] [--exe FILE] [FACT | launch [ARGUMENTS]]\n"
    "\n"
    "Shows what the registry and the process list say about an installed application.\n"
    "FACT is one of installed, location, version, running; without one, all four are shown.\n"
    "'launch' starts FOLDER/FILE with ARGUMENTS and prints the process id.\n"
    "  --root ROOT            HKEY_CURRENT_USER (default), HKEY_LOCAL_MACHINE, HKCU, HKLM, ...\n"
    "  --key KEY              key path under the root, e.g. Software\\Corvane\\Vela\n"
    "  --location-value NAME  value holding the install folder (default InstallDir)\n"
    "  --version-value NAME   value holding the version (default Version)\n"
    "  --exe FILE             executable file name (default vela-server, .exe on Windows)\n"
    "Exit status: 0 when the fact holds or is known, 1 when it does not.\n";

int UsageError(const std::string& error, const char* usage) {
    std::fprintf(stderr, "vela-cli: %s\n\n%s", error.c_str(), usage);
    return Commands::kUsage;
}

void PrintReply(const VelaString& reply) {
    std::fwrite(reply.c_str(), 1, reply.length(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool IsError(const VelaString& reply) {
    return Json::IsErrorReply(std::string(reply.c_str(), reply.length()));
}

// Parses the command's options; a bad command line or --help ends the command with `status`.
bool Prepare(int argc, char** argv, std::set<std::string> known, const char* usage,
             CliArguments& arguments, int& status) {
    std::string error;
    if (!arguments.Parse(argc, argv, 2, known, error)) {
        status = UsageError(error, usage);
        return false;
    }
    if (arguments.help) {
        std::fputs(usage, stdout);
        if (known.count("--pipe")) {
            std::fputs(kConnectionOptions, stdout);
        }
        status = Commands::kOk;
        return false;
    }
    return true;
}

// Waits for the server, then registers: true with the proxy registered and the reply printed
// when `print` is set.
bool Connect(const CliArguments& arguments, CliProxy& proxy, const std::string& pipe,
             const std::string& registration, bool print, int& status) {
    long attempts = 0;
    std::string error;
    if (!arguments.GetNumber("--wait", 11, 1, attempts, error)) {
        status = UsageError(error, "");
        return false;
    }
    if (!ServerWait::ForPipe(pipe, static_cast<int>(attempts))) {
        status = Commands::kFailed;
        return false;
    }
    try {
        const VelaString reply = proxy.RegisterClient(VelaString(registration.c_str()));
        if (print) {
            PrintReply(reply);
        }
        if (IsError(reply)) {
            std::fprintf(stderr, "vela-cli: the server refused the registration\n");
            status = Commands::kFailed;
            return false;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        status = Commands::kFailed;
        return false;
    }
    return true;
}

std::string VersionText(const ApplicationVersion& version) {
    const int parts[] = {version.GetMajorVersion(), version.GetMinorVersion(), version.GetBuild(),
                         version.GetRevision()};
    std::string text;
    for (const int part : parts) {
        if (part < 0) {
            break;
        }
        text += (text.empty() ? "" : ".") + std::to_string(part);
    }
    return text;
}

}  // namespace

const char* Commands::Usage() {
    return "usage: vela-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "\n"
           "Talks to a VelaCoreSDK server from a shell.\n"
           "  register     register and print the server's reply\n"
           "  execute      send requests and print the replies\n"
           "  deregister   register, then deregister\n"
           "  listen       print the events that the server pushes\n"
           "  app          installed-application facts from the registry, and launch\n"
           "\n"
           "'vela-cli COMMAND --help' describes each. Exit status: 0 success, 1 the server\n"
           "answered with an error or could not be reached, 2 bad usage.\n";
}

int Commands::Run(int argc, char** argv) {
    if (argc < 2) {
        return UsageError("a command is needed", Usage());
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage(), stdout);
        return kOk;
    }
    if (command == "register") {
        return Register(argc, argv);
    }
    if (command == "execute") {
        return Execute(argc, argv);
    }
    if (command == "deregister") {
        return DeRegister(argc, argv);
    }
    if (command == "listen") {
        return Listen(argc, argv);
    }
    if (command == "app") {
        return App(argc, argv);
    }
    return UsageError("unknown command '" + command + "'", Usage());
}

int Commands::Register(int argc, char** argv) {
    CliArguments arguments;
    int status = kOk;
    if (!Prepare(argc, argv, {"--pipe", "--wait"}, kRegisterUsage, arguments, status)) {
        return status;
    }
    if (arguments.words.size() > 1) {
        return UsageError("register takes at most one DATA", kRegisterUsage);
    }
    const std::string pipe = arguments.Get("--pipe", kDefaultPipe);
    CliProxy proxy(pipe.c_str());
    const std::string data = arguments.words.empty() ? kDefaultRegistration : arguments.words[0];
    Connect(arguments, proxy, pipe, data, true, status);
    return status;
}

int Commands::Execute(int argc, char** argv) {
    CliArguments arguments;
    int status = kOk;
    if (!Prepare(argc, argv, {"--pipe", "--wait", "--register", "--deregister"}, kExecuteUsage,
                 arguments, status)) {
        return status;
    }
    const std::string pipe = arguments.Get("--pipe", kDefaultPipe);
    CliProxy proxy(pipe.c_str());
    if (!Connect(arguments, proxy, pipe, arguments.Get("--register", kDefaultRegistration), false,
                 status)) {
        return status;
    }
    auto executeOne = [&](const std::string& data) {
        const VelaString reply = proxy.Execute(VelaString(data.c_str()));
        PrintReply(reply);
        if (IsError(reply)) {
            status = kFailed;
        }
    };
    try {
        if (arguments.words.empty()) {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                executeOne(line);
            }
        } else {
            for (const std::string& data : arguments.words) {
                executeOne(data);
            }
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        return kFailed;
    }
    proxy.DeRegisterClient(
        VelaString(arguments.Get("--deregister", kDefaultDeregistration).c_str()));
    return status;
}

int Commands::DeRegister(int argc, char** argv) {
    CliArguments arguments;
    int status = kOk;
    if (!Prepare(argc, argv, {"--pipe", "--wait", "--register"}, kDeRegisterUsage, arguments,
                 status)) {
        return status;
    }
    if (arguments.words.size() > 1) {
        return UsageError("deregister takes at most one DATA", kDeRegisterUsage);
    }
    const std::string pipe = arguments.Get("--pipe", kDefaultPipe);
    CliProxy proxy(pipe.c_str());
    if (!Connect(arguments, proxy, pipe, arguments.Get("--register", kDefaultRegistration), false,
                 status)) {
        return status;
    }
    const std::string data = arguments.words.empty() ? kDefaultDeregistration : arguments.words[0];
    try {
        proxy.DeRegisterClient(VelaString(data.c_str()));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        return kFailed;
    }
    return kOk;
}

int Commands::Listen(int argc, char** argv) {
    // Taken before any thread starts, so that Ctrl-C ends the listening in order.
    StopSignal::Install();
    CliArguments arguments;
    int status = kOk;
    if (!Prepare(argc, argv, {"--pipe", "--wait", "--count", "--register"}, kListenUsage, arguments,
                 status)) {
        return status;
    }
    long count = 0;
    std::string error;
    if (!arguments.GetNumber("--count", 0, 1, count, error)) {
        return UsageError(error, kListenUsage);
    }
    const std::string pipe = arguments.Get("--pipe", kDefaultPipe);
    CliProxy proxy(pipe.c_str());
    const bool registers = arguments.Has("--register");
    if (registers) {
        if (!Connect(arguments, proxy, pipe, arguments.Get("--register", ""), true, status)) {
            return status;
        }
    } else {
        long attempts = 0;
        if (!arguments.GetNumber("--wait", 11, 1, attempts, error)) {
            return UsageError(error, kListenUsage);
        }
        if (!ServerWait::ForPipe(pipe + "Event", static_cast<int>(attempts))) {
            return kFailed;
        }
    }
    EventPrinter printer(std::set<std::string>(arguments.words.begin(), arguments.words.end()),
                         count);
    std::unique_ptr<EventListener> listener(
        new EventListener(VelaString((pipe + "Event").c_str()), &printer));
    listener->Start();
    std::fprintf(stderr, "vela-cli: listening on pipe %sEvent\n", pipe.c_str());
    StopSignal::Wait();
    listener->Cancel();
    listener->Join();
    listener.reset();
    if (registers) {
        proxy.DeRegisterClient(VelaString(kDefaultDeregistration));
    }
    return kOk;
}

int Commands::App(int argc, char** argv) {
    CliArguments arguments;
    int status = kOk;
    if (!Prepare(argc, argv, {"--root", "--key", "--location-value", "--version-value", "--exe"},
                 kAppUsage, arguments, status)) {
        return status;
    }
    CliApplication::Root root;
    if (!CliApplication::ParseRoot(arguments.Get("--root", "HKEY_CURRENT_USER"), root)) {
        return UsageError("unknown registry root '" + arguments.Get("--root", "") + "'", kAppUsage);
    }
    if (!arguments.Has("--key")) {
        return UsageError("app needs --key", kAppUsage);
    }
    const CliApplication application(
        root, arguments.Get("--key", ""), arguments.Get("--location-value", "InstallDir"),
        arguments.Get("--version-value", "Version"),
        arguments.Get("--exe", std::string("vela-server") + VELA_EXECUTABLE_SUFFIX));
    const std::string fact = arguments.words.empty() ? "" : arguments.words[0];
    if (fact != "launch" && arguments.words.size() > 1) {
        return UsageError("app takes one FACT", kAppUsage);
    }
    if (fact == "launch") {
        std::string launchArguments;
        for (std::size_t i = 1; i < arguments.words.size(); ++i) {
            launchArguments += (i > 1 ? " " : "") + arguments.words[i];
        }
        const int id = application.LaunchApplication(VelaString(launchArguments.c_str()));
        if (id < 0) {
            std::fprintf(stderr, "vela-cli: nothing was launched\n");
            return kFailed;
        }
        std::printf("%d\n", id);
        return kOk;
    }
    if (fact == "installed" || fact == "running") {
        const bool holds =
            fact == "installed" ? application.IsInstalled() : application.IsRunning();
        std::printf("%s\n", holds ? "true" : "false");
        return holds ? kOk : kFailed;
    }
    if (fact == "location" || fact == "version") {
        const std::string text = fact == "location"
                                     ? std::string(application.GetInstalledLocation().c_str())
                                     : VersionText(application.GetInstalledVersion());
        if (text.empty()) {
            std::fprintf(stderr, "vela-cli: the %s is not recorded\n", fact.c_str());
            return kFailed;
        }
        std::printf("%s\n", text.c_str());
        return kOk;
    }
    if (!fact.empty()) {
        return UsageError("unknown fact '" + fact + "'", kAppUsage);
    }
    const bool installed = application.IsInstalled();
    std::printf("installed: %s\n", installed ? "true" : "false");
    std::printf("location: %s\n", application.GetInstalledLocation().c_str());
    std::printf("version: %s\n", VersionText(application.GetInstalledVersion()).c_str());
    std::printf("running: %s\n", application.IsRunning() ? "true" : "false");
    return installed ? kOk : kFailed;
}

}  // namespace vela_cli
