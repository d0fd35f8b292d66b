#ifndef VELA_CLI_COMMANDS_H
#define VELA_CLI_COMMANDS_H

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
    static const char* Usage();

private:
    static int Register(int argc, char** argv);
    static int Execute(int argc, char** argv);
    static int DeRegister(int argc, char** argv);
    static int Listen(int argc, char** argv);
    static int App(int argc, char** argv);
};

}  // namespace vela_cli

#endif
