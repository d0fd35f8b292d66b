// The installable application against the fake platform: what it asks the subclass and the
// platform, what it returns, and the neutral results that every failure leaves.

#include <VelaCoreSDK/BaseInstallableVelaWindowsApplication.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Text.h"
#include "support/fake/FakePlatform.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Registry::Utils;
using Corvane::Wexel::Vela::SDK::Core::ApplicationVersion;
using Corvane::Wexel::Vela::SDK::Core::BaseInstallableVelaWindowsApplication;
using Strings = std::vector<std::string>;
using Version = std::array<int, 4>;

using vela_test::Text;

// Runs the base class's location, version, installed, running and launch operations through
// TestApp, which supplies fixed registry and executable names and can throw from a chosen getter.
// The platform side is one shared fake, so every test or table case resets it, scripts registry
// values, files, processes or hooks, and then compares results and recorded calls. Launching joins
// the location, separator and executable name, checks that the file exists and only then starts
// it. Fields turns a version into an array that can be compared and printed whole.
Version Fields(const ApplicationVersion& v) {
    return {v.GetMajorVersion(), v.GetMinorVersion(), v.GetBuild(), v.GetRevision()};
}
// A part that was not given reads -1, so "10.2" gives {10, 2, -1, -1}; four times -1 means that no
// version was obtained.
const Version kDefault = {-1, -1, -1, -1};

// Selects the getter that throws. No getter passes kNone to Check, so with kNone all of them
// answer.
enum class Fact { kNone, kRoot, kKeyPath, kLocationName, kVersionName, kExecutable };
// The type of the thrown object: one derived from std::exception, or one that a handler for
// std::exception does not catch.
enum class Kind { kStandard, kOther };

class TestApp : public BaseInstallableVelaWindowsApplication {
public:
    Fact throwing = Fact::kNone;
    Kind kind = Kind::kStandard;

    Utils::RegistryKeyTypes GetRegistryKeyType() const override {
        Check(Fact::kRoot);
        // This root appears as the 1 in the recorded "GetRegistryValue 1 ..." calls, and SetValue
        // must store under the same root.
        return Utils::CurrentUser;
    }
    const VelaString& GetRegistryKeyPath() const override { return Check(Fact::kKeyPath, key_); }
    const VelaString& GetInstallLocationValueName() const override {
        return Check(Fact::kLocationName, location_);
    }
    const VelaString& GetVersionValueName() const override {
        return Check(Fact::kVersionName, version_);
    }
    const VelaString& GetExecutableName() const override {
        return Check(Fact::kExecutable, executable_);
    }

private:
    // Returns the reference it was given, so the string getters pass members, which live as long
    // as the app. GetRegistryKeyType needs just the throwing side and drops the result; the
    // default argument is a temporary that ends with that statement.
    const VelaString& Check(Fact fact, const VelaString& answer = VelaString()) const {
        if (fact == throwing) {
            if (kind == Kind::kStandard) {
                throw std::runtime_error("subclass failed");
            }
            throw 42;
        }
        return answer;
    }
    VelaString key_ = "Software\\Example";
    VelaString location_ = "InstallDir";
    VelaString version_ = "Version";
    VelaString executable_ = "server.exe";
};

class InstallableApplicationTest : public ::testing::Test {
protected:
    // Table tests also call this directly at the start of each case, so that values, hooks and
    // recorded calls do not carry over from the case before.
    void SetUp() override { fake_.Reset(); }
    fake::Platform& fake_ = fake::Get();
    TestApp app_;

    void SetValue(const std::string& name, const std::string& text) {
        // The root and path must equal what TestApp answers, or the code under test would look up
        // a different key and find nothing.
        fake_.registry[fake::Platform::Key(Utils::CurrentUser, "Software\\Example", name)] = text;
    }
};

TEST_F(InstallableApplicationTest, LocationIsTheRegistryTextUnchanged) {
    // A missing value and an empty one both count as not installed. The padded path shows that
    // neither the spaces nor the trailing backslash are trimmed.
    const std::optional<std::string> cases[] = {std::nullopt, "C:\\App", " C:\\App\\ ", ""};
    for (const auto& value : cases) {
        SetUp();
        if (value) {
            SetValue("InstallDir", *value);
        }
        const std::string expected = value.value_or("");
        EXPECT_EQ(expected, Text(app_.GetInstalledLocation()));
        EXPECT_EQ(!expected.empty(), app_.IsInstalled());
        // Two equal entries, one from GetInstalledLocation and one from IsInstalled: the location
        // is read afresh each time and not cached.
        EXPECT_EQ(Strings(2, "GetRegistryValue 1 Software\\Example InstallDir"),
                  fake_.Calls("GetRegistryValue"));
    }
}

// Parts after the fourth are ignored, so "1.2.3.4.5" gives {1, 2, 3, 4}. A bad part discards the
// good ones before it: "5.x" gives four times -1, not 5 followed by defaults, and so does a number
// too large for an int.
TEST_F(InstallableApplicationTest, VersionIsParsedWholeOrNotAtAll) {
    const struct {
        std::optional<std::string> value;
        Version expected;
    } cases[] = {
        {std::nullopt, kDefault},    {"", kDefault},
        {"10.2", {10, 2, -1, -1}},   {"3.1.2.0", {3, 1, 2, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}}, {"5.x", kDefault},
        {"5..1", kDefault},          {"1.99999999999", kDefault},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.value) {
            SetValue("Version", *c.value);
        }
        EXPECT_EQ(c.expected, Fields(app_.GetInstalledVersion())) << c.value.value_or("(none)");
        EXPECT_EQ(Strings{"GetRegistryValue 1 Software\\Example Version"},
                  fake_.Calls("GetRegistryValue"));
    }
}

TEST_F(InstallableApplicationTest, FailedVersionReadIsNotParsed) {
    fake_.onRegistry = [](int, const std::string&, const std::string&, VelaString& value) {
        // Fills the output and still reports failure. If the return value were ignored, the result
        // would be {1, 2, -1, -1}.
        value = "1.2";
        return false;
    };
    EXPECT_EQ(kDefault, Fields(app_.GetInstalledVersion()));
}

// The match is case-sensitive and covers the whole entry: a path, a missing extension, a trailing
// space or a longer name ending in server.exe does not count. Position in the list does not
// matter.
TEST_F(InstallableApplicationTest, RunningMeansAWholeNameMatch) {
    const struct {
        Strings processes;
        bool running;
    } cases[] = {
        {{}, false},
        {{"server.exe", "a", "b"}, true},
        {{"a", "server.exe", "b"}, true},
        {{"a", "b", "server.exe"}, true},
        {{"Server.exe", "SERVER.EXE", "C:\\App\\server.exe", "server", "server.exe ",
          "xserver.exe"},
         false},
    };
    for (const auto& c : cases) {
        SetUp();
        fake_.processes = c.processes;
        EXPECT_EQ(c.running, app_.IsRunning()) << ::testing::PrintToString(c.processes);
        // One call takes one snapshot of the process list, whether or not a match is found.
        EXPECT_EQ(1u, fake_.Calls("GetRunningProcesses").size());
    }
}

// The parts are joined without any clean-up, so a folder that already ends in a separator yields
// two in a row, and a missing folder yields "\server.exe". The launcher's result comes back as it
// is, even 0 or -7; a result of -1 can therefore mean either a missing file or the launcher's own
// -1.
TEST_F(InstallableApplicationTest, LaunchChecksTheJoinedPathAndPassesTheResultThrough) {
    const struct {
        std::optional<std::string> folder;
        std::string separator;
        bool present;
        int launched;
        std::string path;
        int expected;
    } cases[] = {
        {std::nullopt, "\\", false, 4242, "\\server.exe", -1},
        {std::nullopt, "\\", true, 4242, "\\server.exe", 4242},
        {"C:\\App", "\\", false, 4242, "C:\\App\\server.exe", -1},
        {"C:\\App", "\\", true, 4242, "C:\\App\\server.exe", 4242},
        {"C:\\App", "\\", true, 0, "C:\\App\\server.exe", 0},
        {"C:\\App", "\\", true, -1, "C:\\App\\server.exe", -1},
        {"C:\\App", "\\", true, -7, "C:\\App\\server.exe", -7},
        {"C:\\App\\", "\\", true, 4242, "C:\\App\\\\server.exe", 4242},
        {"/opt/app/", "/", true, 4242, "/opt/app//server.exe", 4242},
    };
    // Spaces, quotes and trailing backslashes are what quoting code would alter; they must arrive
    // unchanged.
    const std::string arguments = "-a \"b c\" d\\\\\"";
    for (const auto& c : cases) {
        SetUp();
        if (c.folder) {
            SetValue("InstallDir", *c.folder);
        }
        fake_.pathSeparator = c.separator;
        if (c.present) {
            fake_.files.insert(c.path);
        }
        const int launched = c.launched;
        fake_.onLaunch = [launched](const std::string&, const std::string&, const std::string&) {
            return launched;
        };
        EXPECT_EQ(c.expected, app_.LaunchApplication(arguments.c_str())) << c.path;
        EXPECT_EQ(Strings{"Exists " + c.path}, fake_.Calls("Exists"));
        // Without the file there must be no launch call at all. With it, the record holds the full
        // path, the bare executable name and the arguments.
        const Strings launches =
            c.present ? Strings{"LaunchProcess " + c.path + " | server.exe | " + arguments}
                      : Strings{};
        EXPECT_EQ(launches, fake_.Calls("LaunchProcess")) << c.path;
    }
}

// What each operation returns; the neutral results are "", default, false, false, -1.
struct Results {
    std::string location;
    Version version;
    bool installed;
    bool running;
    int launch;
};
// Lets EXPECT_EQ compare all five results at once.
bool operator==(const Results& a, const Results& b) {
    return a.location == b.location && a.version == b.version && a.installed == b.installed &&
           a.running == b.running && a.launch == b.launch;
}
// GoogleTest finds this overload by its name and argument type, and uses it to show both sides
// when a comparison fails.
void PrintTo(const Results& r, std::ostream* os) {
    *os << "{\"" << r.location << "\", " << ::testing::PrintToString(r.version) << ", "
        << r.installed << ", " << r.running << ", " << r.launch << "}";
}

// Each row breaks at most one thing and lists all five results, so it also shows which operations
// must go on working. A failing executable name, for example, spoils running and launch but leaves
// location and version intact.
TEST_F(InstallableApplicationTest, FailuresGiveTheNeutralResults) {
    const Results normal = {"C:\\App", {1, 2, 3, 4}, true, true, 4242};
    // The launch gives -1 because the path without a folder, "\server.exe", is not among the
    // fake's files. The running check does not use the location and still succeeds.
    const Results noLocation = {"", {1, 2, 3, 4}, false, true, -1};
    const Results noVersion = {"C:\\App", kDefault, true, true, 4242};
    const Results noRegistry = {"", kDefault, false, true, -1};
    const Results noExecutable = {"C:\\App", {1, 2, 3, 4}, true, false, -1};
    enum class Platform { kNone, kRegistry, kProcesses, kLaunch };
    const struct {
        const char* label;
        Fact fact;
        Platform platform;
        Results expected;
    } cases[] = {
        {"nothing fails", Fact::kNone, Platform::kNone, normal},
        {"root", Fact::kRoot, Platform::kNone, noRegistry},
        {"key path", Fact::kKeyPath, Platform::kNone, noRegistry},
        {"location name", Fact::kLocationName, Platform::kNone, noLocation},
        {"version name", Fact::kVersionName, Platform::kNone, noVersion},
        {"executable", Fact::kExecutable, Platform::kNone, noExecutable},
        {"registry", Fact::kNone, Platform::kRegistry, noRegistry},
        {"process list",
         Fact::kNone,
         Platform::kProcesses,
         {"C:\\App", {1, 2, 3, 4}, true, false, 4242}},
        {"launch", Fact::kNone, Platform::kLaunch, {"C:\\App", {1, 2, 3, 4}, true, true, -1}},
    };
    for (const Kind kind : {Kind::kStandard, Kind::kOther}) {
        for (const auto& c : cases) {
            SetUp();
            SetValue("InstallDir", "C:\\App");
            SetValue("Version", "1.2.3.4");
            fake_.files.insert("C:\\App\\server.exe");
            fake_.processes = {"other", "server.exe"};
            // Captures the kind by value, since the hooks below keep their own copy of this
            // lambda.
            auto fail = [kind] {
                if (kind == Kind::kStandard) {
                    throw std::logic_error("platform failed");
                }
                throw "platform failed";
            };
            if (c.platform == Platform::kRegistry) {
                fake_.onRegistry = [fail](int, const std::string&, const std::string&,
                                          VelaString&) -> bool {
                    fail();
                    // Not reached, because fail throws in both branches; it gives the hook the
                    // result its signature asks for.
                    return true;
                };
            } else if (c.platform == Platform::kProcesses) {
                fake_.onGetRunningProcesses = fail;
            } else if (c.platform == Platform::kLaunch) {
                fake_.onLaunch = [fail](const std::string&, const std::string&,
                                        const std::string&) -> int {
                    fail();
                    return 1;
                };
            }
            app_.throwing = c.fact;
            app_.kind = kind;
            // Braces evaluate their elements from left to right, so the operations run in this
            // order. An exception escaping from one of them would fail the test before the
            // comparison.
            const Results got = {Text(app_.GetInstalledLocation()),
                                 Fields(app_.GetInstalledVersion()), app_.IsInstalled(),
                                 app_.IsRunning(), app_.LaunchApplication("")};
            EXPECT_EQ(c.expected, got)
                << c.label << (kind == Kind::kStandard ? " (std::exception)" : " (other)");
        }
    }
}

// Replaces just the location; the executable name and registry names still come from TestApp.
class OverridingApp : public TestApp {
public:
    bool fails = false;
    VelaString GetInstalledLocation() const override {
        if (fails) {
            throw std::runtime_error("override failed");
        }
        return "D:\\Elsewhere";
    }
};

TEST_F(InstallableApplicationTest, OverriddenLocationIsUsedByInstalledAndLaunch) {
    OverridingApp app;
    SetValue("InstallDir", "C:\\App");
    // Both files exist, so a launch from the wrong folder would also return 4242. The recorded
    // Exists path below is what tells the two apart.
    fake_.files = {"C:\\App\\server.exe", "D:\\Elsewhere\\server.exe"};
    EXPECT_TRUE(app.IsInstalled());
    EXPECT_EQ(4242, app.LaunchApplication("x"));
    EXPECT_EQ(Strings{"Exists D:\\Elsewhere\\server.exe"}, fake_.Calls("Exists"));
    // The override replaces the registry lookup altogether, even though InstallDir has a value.
    EXPECT_TRUE(fake_.Calls("GetRegistryValue").empty());

    // IsInstalled has no guard of its own; LaunchApplication still contains the failure.
    app.fails = true;
    EXPECT_THROW(app.IsInstalled(), std::runtime_error);
    EXPECT_EQ(-1, app.LaunchApplication("x"));
}

}  // namespace
