#include "Commands.h"

#include <VelaCore/Client/Pipes/EventListener.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "ArgumentCheck.h"
#include "CliApplication.h"
#include "CliProxy.h"
#include "EventPrinter.h"
#include "Json.h"
#include "Manual.h"
#include "Report.h"
#include "ServerWait.h"
#include "StopSignal.h"
#include "Tap.h"

namespace vela_cli {

using Corvane::Wexel::Vela::Client::Pipes::EventListener;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;
using vela_tools::Json;
using vela_tools::StopSignal;

namespace {

// Used when DATA is left out. Options::data cannot hold these defaults itself, because register,
// deregister and app share that field and each gives an empty value its own meaning.
const char kDefaultRegistration[] = "{\"client\": \"vela-cli\"}";
const char kDefaultDeregistration[] = "{}";

// Returns the status as well as printing, so that a caller can report and leave in one statement.
int UsageError(const std::string& error) {
    std::fprintf(stderr, "vela-cli: %s\nRun 'vela-cli --help' or 'vela-cli COMMAND --help'.\n",
                 error.c_str());
    return Commands::kUsage;
}

// Why a fact reads as missing is the registry's to say: on Linux a file that does not follow the
// .reg format as a whole reads as empty. With the trace on, its lines have said it already.
void RegistryHint() {
#if !defined(_WIN32)
    // Only the exact value "1" counts as the trace being on: with VELA_TRACE=0 the hint still
    // appears.
    const char* trace = std::getenv("VELA_TRACE");
    if (trace != nullptr && std::strcmp(trace, "1") == 0) {
        return;
    }
    std::fprintf(stderr,
                 "vela-cli: VELA_TRACE=1 shows which registry file was read and why the value was "
                 "not found\n");
#endif
}

void PrintReply(const VelaString& reply, std::FILE* to = stdout) {
    std::fwrite(reply.c_str(), 1, reply.length(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

bool IsError(const VelaString& reply) {
    return Json::IsErrorReply(std::string(reply.c_str(), reply.length()));
}

// Waits for the server, then registers: true with the proxy registered and the reply printed to
// `replyTo` unless it is null.
bool Connect(const Commands::Options& options, CliProxy& proxy, const std::string& registration,
             std::FILE* replyTo, int& status) {
    if (!ServerWait::ForPipe(options.pipe, static_cast<int>(options.wait))) {
        status = Commands::kFailed;
        return false;
    }
    try {
        const VelaString reply = proxy.RegisterClient(VelaString(registration.c_str()));
        if (replyTo != nullptr) {
            PrintReply(reply, replyTo);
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

// Joins the parts with dots up to the first negative one. Parts 2, 5, -1, -1 give "2.5", and a
// negative major version gives an empty text, which App reports as a version that is not recorded.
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

int Commands::Run(int argc, char** argv) {
    CLI::App app("Talks to a VelaCoreSDK server from a shell.", "vela-cli");
    app.set_version_flag("--version", std::string("vela-cli ") + VELA_TOOLS_VERSION);
    app.require_subcommand(1, 1);
    app.footer(
        "'vela-cli COMMAND --help' describes each. Exit status: 0 success, 1 the server\n"
        "answered with an error or could not be reached, 2 bad usage.\n"
        "Details: " VELA_TOOLS_MANUAL("vela-cli") ".");
    Options options;
    auto connection = [&options](CLI::App* command) {
        command->add_option("--pipe", options.pipe, "request pipe name")
            ->type_name("NAME")
            ->capture_default_str();
        command->add_option("--wait", options.wait, "attempts to find the server, one second apart")
            ->type_name("N")
            ->capture_default_str()
            ->check(vela_tools::WholeNumber(1, 86400));
    };
    CLI::App* reg = app.add_subcommand("register", "register and print the server's reply");
    reg->footer(
        "Registers with DATA and prints the server's reply; the connection is then\n"
        "closed without a deregistration.");
    connection(reg);
    reg->add_option("DATA", options.data, "registration data")->default_str(kDefaultRegistration);

    CLI::App* execute = app.add_subcommand("execute", "send requests and print the replies");
    execute->footer(
        "Registers, sends one Execute request per DATA (or per line of standard\n"
        "input when no DATA is given), prints each reply on its own line, and\n"
        "deregisters.");
    connection(execute);
    execute->add_option("--register", options.registration, "registration data")
        ->capture_default_str();
    execute->add_option("--deregister", options.deregistration, "deregistration data")
        ->capture_default_str();
    execute->add_option("DATA", options.words, "request data");

    CLI::App* deregister = app.add_subcommand("deregister", "register, then deregister");
    deregister->footer("Registers, then deregisters with DATA; the server sends no reply.");
    connection(deregister);
    deregister->add_option("--register", options.registration, "registration data")
        ->capture_default_str();
    deregister->add_option("DATA", options.data, "deregistration data")
        ->default_str(kDefaultDeregistration);

    CLI::App* listen = app.add_subcommand("listen", "print the events that the server pushes");
    listen->footer(
        "Prints each event of the given TYPEs (all events when none is given) from the\n"
        "event pipe NAMEEvent as one 'TYPE DATA' line, until interrupted (Ctrl-C) or\n"
        "--count are printed.");
    connection(listen);
    listen->add_option("--count", options.count, "stop after N events")
        ->type_name("N")
        ->check(vela_tools::WholeNumber(1, 2000000000));
    CLI::Option* listenRegister =
        listen->add_option("--register", options.registration,
                           "register on the request pipe with DATA first, deregister at the end");
    listen->add_option("TYPE", options.words, "event types to print");

    CLI::App* appCommand =
        app.add_subcommand("app", "installed-application facts from the registry, and launch");
    appCommand->footer(
        "Shows what the registry and the process list say about an installed application.\n"
        "FACT is one of installed, location, version, running; without one, all four are\n"
        "shown. 'launch' starts FOLDER/FILE with ARGUMENTS and prints the process id.\n"
        "Exit status: 0 when the fact holds or is known, 1 when it does not.");
    appCommand->add_option("--root", options.root, "HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKCU...")
        ->capture_default_str();
    appCommand
        ->add_option("--key", options.key, "key path under the root, e.g. Software\\Corvane\\Vela")
        ->required();
    appCommand
        ->add_option("--location-value", options.locationValue, "value holding the install folder")
        ->capture_default_str();
    appCommand->add_option("--version-value", options.versionValue, "value holding the version")
        ->capture_default_str();
    appCommand->add_option("--exe", options.exe, "executable file name")->capture_default_str();
    appCommand->add_option("FACT", options.data,
                           "installed, location, version, running, or\n"
                           "launch followed by its ARGUMENTS");

    CLI::App* tap = app.add_subcommand(
        "tap", "record a session: serve a pipe, forward to a server, write each exchange");
    tap->footer(
        "Serves the pipes NAME and NAMEEvent, forwards every request of each client to the\n"
        "server on PIPE (over a connection of that client's own) and every event back,\n"
        "byte for byte, and writes each exchange and event to FILE as one JSON line, the\n"
        "format of vela-server's log; FILE is readable by its owner only. Runs until\n"
        "interrupted (Ctrl-C); while the server is gone, NAME is not served.");
    Tap::Options tapOptions;
    tap->add_option("--upstream", tapOptions.upstream, "the server's request pipe name")
        ->type_name("PIPE")
        ->required();
    tap->add_option("--pipe", tapOptions.pipe, "the request pipe name that the tap serves")
        ->type_name("NAME")
        ->required();
    tap->add_option("--record", tapOptions.record, "the recording to write (replaced)")
        ->type_name("FILE")
        ->required();
    tap->add_option("--ready-file", tapOptions.readyFile,
                    "once both pipes serve, write the process id to FILE; removing FILE\n"
                    "stops the tap")
        ->type_name("FILE");
    tap->add_option("--wait", tapOptions.wait, "attempts to find the server, one second apart")
        ->type_name("N")
        ->capture_default_str()
        ->check(vela_tools::WholeNumber(1, 86400));

    CLI::App* report = app.add_subcommand("report", "a session as a timeline in one HTML page");
    report->footer(
        "Writes a self-contained HTML page (nothing loaded from elsewhere) that shows the\n"
        "session FILE (a recording of tap, or vela-server's log) as a timeline: one lane\n"
        "per client, requests with their reply times, events as marks, and the JSON of\n"
        "the item selected.");
    std::string reportInput;
    std::string reportOutput;
    report->add_option("FILE", reportInput, "the session: one JSON line per exchange or event")
        ->required();
    report->add_option("-o,--output", reportOutput, "the page to write (default: FILE.html)")
        ->type_name("PAGE");

    const CLI::App* command = nullptr;
    if (argc >= 2 && argv[1][0] != '-') {
        try {
            command = app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            return UsageError(std::string("unknown command '") + argv[1] + "'");
        }
    }
    // What follows "app ... launch" is the launched program's, options included: it is cut off
    // before parsing. Every option of app takes a value.
    std::vector<std::string> launchArguments;
    if (argc >= 2 && std::strcmp(argv[1], "app") == 0) {
        for (int i = 2; i < argc; ++i) {
            if (argv[i][0] == '-') {
                i += std::strchr(argv[i], '=') == nullptr && std::strcmp(argv[i], "--") != 0;
            } else if (std::strcmp(argv[i], "launch") == 0) {
                // A "--" right after launch only separates, as it did before.
                const int first =
                    i + 1 < argc && std::strcmp(argv[i + 1], "--") == 0 ? i + 2 : i + 1;
                launchArguments.assign(argv + first, argv + argc);
                argc = i + 1;
                break;
            }
        }
    }
    if (command != nullptr) {
        const std::string missing = vela_tools::OptionWithoutValue(*command, 2, argc, argv);
        if (!missing.empty()) {
            return UsageError(missing);
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        if (failure.get_exit_code() == 0) {
            return app.exit(failure);  // --help or --version, on standard output
        }
        return UsageError(failure.what());
    }
    if (reg->parsed()) {
        return Register(options);
    }
    if (execute->parsed()) {
        return Execute(options);
    }
    if (deregister->parsed()) {
        return DeRegister(options);
    }
    if (listen->parsed()) {
        options.registers = listenRegister->count() > 0;
        return Listen(options);
    }
    if (tap->parsed()) {
        if (tapOptions.pipe == tapOptions.upstream) {
            return UsageError("tap: --pipe must name another pipe than --upstream");
        }
        return Tap::Run(tapOptions);
    }
    if (report->parsed()) {
        return Report::Write(reportInput,
                             reportOutput.empty() ? reportInput + ".html" : reportOutput);
    }
    if (!options.data.empty()) {
        options.words.push_back(options.data);
    }
    options.words.insert(options.words.end(), launchArguments.begin(), launchArguments.end());
    return App(options);
}

int Commands::Register(const Options& options) {
    CliProxy proxy(options.pipe.c_str());
    int status = kOk;
    Connect(options, proxy, options.data.empty() ? kDefaultRegistration : options.data, stdout,
            status);
    return status;
}

int Commands::Execute(const Options& options) {
    CliProxy proxy(options.pipe.c_str());
    int status = kOk;
    if (!Connect(options, proxy, options.registration, nullptr, status)) {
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
        if (options.words.empty()) {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                executeOne(line);
            }
        } else {
            for (const std::string& data : options.words) {
                executeOne(data);
            }
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        return kFailed;
    }
    proxy.DeRegisterClient(VelaString(options.deregistration.c_str()));
    return status;
}

int Commands::DeRegister(const Options& options) {
    CliProxy proxy(options.pipe.c_str());
    int status = kOk;
    if (!Connect(options, proxy, options.registration, nullptr, status)) {
        return status;
    }
    const std::string data = options.data.empty() ? kDefaultDeregistration : options.data;
    try {
        proxy.DeRegisterClient(VelaString(data.c_str()));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vela-cli: %s\n", failure.what());
        return kFailed;
    }
    return kOk;
}

int Commands::Listen(const Options& options) {
    // Taken before any thread starts, so that Ctrl-C ends the listening in order.
    StopSignal::Install();
    const std::string& pipe = options.pipe;
    CliProxy proxy(pipe.c_str());
    int status = kOk;
    if (options.registers) {
        // Standard output is for the events alone, so that a reader of it sees only them.
        if (!Connect(options, proxy, options.registration, stderr, status)) {
            return status;
        }
    } else if (!ServerWait::ForPipe(pipe + "Event", static_cast<int>(options.wait))) {
        return kFailed;
    }
    EventPrinter printer(std::set<std::string>(options.words.begin(), options.words.end()),
                         options.count);
    std::unique_ptr<EventListener> listener(
        new EventListener(VelaString((pipe + "Event").c_str()), &printer));
    listener->Start();
    std::fprintf(stderr, "vela-cli: listening on pipe %sEvent\n", pipe.c_str());
    StopSignal::Wait();
    listener->Cancel();
    listener->Join();
    listener.reset();
    if (options.registers) {
        proxy.DeRegisterClient(VelaString(kDefaultDeregistration));
    }
    return kOk;
}

int Commands::App(const Options& options) {
    CliApplication::Root root;
    if (!CliApplication::ParseRoot(options.root, root)) {
        return UsageError("--root: unknown registry root '" + options.root + "' (one of " +
                          CliApplication::RootNames() + ")");
    }
    const CliApplication application(root, options.key, options.locationValue, options.versionValue,
                                     options.exe);
    const std::string fact = options.words.empty() ? "" : options.words[0];
    if (fact != "launch" && options.words.size() > 1) {
        return UsageError("app takes one FACT");
    }
    if (fact == "launch") {
        std::string launchArguments;
        for (std::size_t i = 1; i < options.words.size(); ++i) {
            launchArguments += (i > 1 ? " " : "") + options.words[i];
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
        if (fact == "installed" && !holds) {
            RegistryHint();
        }
        std::printf("%s\n", holds ? "true" : "false");
        return holds ? kOk : kFailed;
    }
    if (fact == "location" || fact == "version") {
        const std::string text = fact == "location"
                                     ? std::string(application.GetInstalledLocation().c_str())
                                     : VersionText(application.GetInstalledVersion());
        if (text.empty()) {
            std::fprintf(stderr, "vela-cli: the %s is not recorded\n", fact.c_str());
            RegistryHint();
            return kFailed;
        }
        std::printf("%s\n", text.c_str());
        return kOk;
    }
    if (!fact.empty()) {
        return UsageError("unknown fact '" + fact + "'");
    }
    const bool installed = application.IsInstalled();
    std::printf("installed: %s\n", installed ? "true" : "false");
    if (!installed) {
        RegistryHint();
    }
    std::printf("location: %s\n", application.GetInstalledLocation().c_str());
    std::printf("version: %s\n", VersionText(application.GetInstalledVersion()).c_str());
    std::printf("running: %s\n", application.IsRunning() ? "true" : "false");
    return installed ? kOk : kFailed;
}

}  // namespace vela_cli
