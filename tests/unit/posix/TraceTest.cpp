// VELA_TRACE=1: a client's failed open says which socket path it tried and why, once per
// attempt; with the variable unset it says nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <VelaCore/Registry/Utils.h>

#include "common/Backend.h"
#include "common/Trace.h"

namespace Backend = Corvane::Wexel::Vela::Backend;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Registry::Utils;
namespace Trace = Corvane::Wexel::Vela::Trace;

namespace {

// A private pipe directory under a fresh temporary folder, named by VELA_PIPE_DIR.
class TraceTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array. The 0700 mode
    // matters too: RefusedDirectorySaysWhy shows that a directory others may enter is refused
    // before any connect.
    void SetUp() override {
        char pattern[] = "/tmp/vela-trace-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        pipes_ = root_ + "/pipes";
        ASSERT_EQ(0, mkdir(pipes_.c_str(), 0700));
        setenv("VELA_PIPE_DIR", pipes_.c_str(), 1);
    }
    // VELA_TRACE is unset before Reload, so the next test starts with tracing off. The recursive
    // delete also takes whatever a test left under root_, such as a plain file in place of the
    // pipe directory.
    void TearDown() override {
        unsetenv("VELA_TRACE");
        unsetenv("VELA_PIPE_DIR");
        Trace::Reload();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // What OpenPipe wrote on standard error for `name`, with VELA_TRACE set to `trace`.
    std::string OpenAndCapture(const char* trace, const char* name = "Nobody") {
        if (trace != nullptr) {
            setenv("VELA_TRACE", trace, 1);
        } else {
            unsetenv("VELA_TRACE");
        }
        // Has to follow the change of VELA_TRACE and precede the open, so that the open runs under
        // the new setting.
        Trace::Reload();
        ::testing::internal::CaptureStderr();
        Backend::Pipe* pipe = nullptr;
        Backend::OpenPipe(name, 0, pipe);
        const std::string written = ::testing::internal::GetCapturedStderr();
        // A failed open must leave the pointer null. If one does succeed, the test fails here but
        // still closes the pipe.
        EXPECT_EQ(nullptr, pipe);
        if (pipe != nullptr) {
            Backend::ClosePipe(pipe);
        }
        return written;
    }

    std::string root_, pipes_;
};

TEST_F(TraceTest, NoServerNamesTheSocketPathAndTheCause) {
    EXPECT_EQ("vela: connect to " + pipes_ + "/Nobody: No such file or directory\n",
              OpenAndCapture("1"));
}

TEST_F(TraceTest, OffUnlessSetToOne) {
    // The cast gives the list one element type: a bare nullptr beside string literals would not
    // let the loop deduce it.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "yes"}) {
        EXPECT_EQ("", OpenAndCapture(value)) << (value ? value : "(unset)");
    }
}

TEST_F(TraceTest, RefusedDirectorySaysWhy) {
    // Three states of the same path in turn: a directory with mode 755, a plain file, then
    // nothing. rmdir works because no socket was ever created inside.
    ASSERT_EQ(0, chmod(pipes_.c_str(), 0755));
    EXPECT_EQ("vela: pipe directory " + pipes_ +
                  " refused: mode 755, others may enter it (must be 0700)\n",
              OpenAndCapture("1"));

    ASSERT_EQ(0, rmdir(pipes_.c_str()));
    std::ofstream(pipes_) << "a file";
    EXPECT_EQ("vela: pipe directory " + pipes_ + " refused: not a directory\n",
              OpenAndCapture("1"));

    ASSERT_EQ(0, unlink(pipes_.c_str()));
    EXPECT_EQ("vela: pipe directory " + pipes_ + ": No such file or directory\n",
              OpenAndCapture("1"));
}

TEST_F(TraceTest, InvalidNameIsNamed) {
    const std::string written = OpenAndCapture("1", "a/b");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(0u, written.rfind("vela: pipe a/b: not a valid pipe name", 0)) << written;
}

// A registry file that is not a .reg file as a whole reads as empty: the trace names the file.
TEST_F(TraceTest, RegistryFileThatReadsAsEmptyIsNamed) {
    setenv("VELA_REGISTRY_DIR", root_.c_str(), 1);
    setenv("VELA_TRACE", "1", 1);
    Trace::Reload();
    const std::string file = root_ + "/HKEY_CURRENT_USER.reg";
    // The section and value would match the lookup below, but the first line is not the expected
    // header. The temporary stream closes at the semicolon, so the text is on disk before the
    // read.
    std::ofstream(file) << "Not a registry export\n[HKEY_CURRENT_USER\\Software\\X]\n\"V\"=\"1\"\n";
    VelaString value;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::GetRegistryValue(Utils::CurrentUser, "Software\\X", "V", value));
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, written.rfind("vela: registry file " + file +
                                    ": no string value \"V\" in "
                                    "[HKEY_CURRENT_USER\\Software\\X]",
                                0))
        << written;
    // TearDown does not clear this variable, and the EXPECT checks above do not return early, so
    // this line is reached even when they fail.
    unsetenv("VELA_REGISTRY_DIR");
}

}  // namespace
