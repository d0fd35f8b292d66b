#ifndef VELA_CLI_COMMANDS_H
#define VELA_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace vela_cli {

// The commands of vela-cli. Each returns the exit status: 0 success, 1 the server answered
// with an error or could not be reached (or, for app, the answer is no), 2 bad usage.
class Commands {
public:
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsage = 2;

    // argv[1] is the command; its options follow.
    static int Run(int argc, char** argv);

    // What the command line says, with the defaults of every command.
    struct Options {
        std::string pipe = "VelaDemo";
        long wait = 11;
        std::string registration = "{\"client\": \"vela-cli\"}";
        std::string deregistration = "{}";
        bool registers = false;  // listen --register
        long count = 0;
        std::string data;  // register's and deregister's DATA
        std::vector<std::string> words;
        std::string root = "HKEY_CURRENT_USER";
        std::string key;
        std::string locationValue = "InstallDir";
        std::string versionValue = "Version";
        std::string exe = std::string("vela-server") + VELA_EXECUTABLE_SUFFIX;
    };

private:
    static int Register(const Options& options);
    static int Execute(const Options& options);
    static int DeRegister(const Options& options);
    static int Listen(const Options& options);
    static int App(const Options& options);
};

}  // namespace vela_cli

#endif
