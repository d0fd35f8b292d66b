// A process that has used up its descriptors: a registration is a failure of this side, not a
// missing server, and ends at once.

#include <VelaCoreSDK/NamedPipes/ProxyError.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "support/TestEnvironment.h"
#include "support/TestProxies.h"
#include "support/TestServer.h"

namespace {

using Corvane::Wexel::Vela::SDK::Core::NamedPipes::ProxyError;

// Lowers the descriptor limit to what is open now and fills what is left, for one scope.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(Highest() + 8);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            filled_.push_back(fd);
        }
    }
    ~NoDescriptorsLeft() {
        for (int fd : filled_) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    static int Highest() {
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            highest = fcntl(fd, F_GETFD) != -1 ? fd : highest;
        }
        return highest;
    }
    rlimit saved_{};
    std::vector<int> filled_;
};

TEST(DescriptorLimit, ARegistrationWithNoDescriptorLeftIsACommunicationFailure) {
    const std::string pipe = vela_test::UniquePipeName("nofd");
    vela_test::TestServer server(pipe);
    ASSERT_TRUE(vela_test::WaitForPipe(pipe));
    vela_test::Proxy proxy(pipe);
    // One registration first: a sanitizer's checks of these calls then find their answers
    // cached, instead of asking the system with descriptors that are not there.
    proxy.RegisterClient("{}");
    proxy.DeRegisterClient("{}");
    // Looked at once the descriptors are back, for the same reason.
    std::exception_ptr failure;
    {
        const NoDescriptorsLeft full;
        try {
            proxy.RegisterClient("{}");
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ASSERT_TRUE(failure) << "registered with no descriptor left";
    try {
        std::rethrow_exception(failure);
    } catch (const ProxyError& error) {
        EXPECT_EQ(static_cast<int>(ProxyError::Reason::Communication),
                  static_cast<int>(error.GetReason()));
    }
    // With descriptors again, the same proxy registers.
    EXPECT_FALSE(proxy.RegisterClient("{}").empty());
}

}  // namespace
