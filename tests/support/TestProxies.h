#ifndef VELA_TESTS_TESTPROXIES_H
#define VELA_TESTS_TESTPROXIES_H

// The smallest client subclasses of the two proxies, as the tests derive them.

#include <VelaCoreSDK/NamedPipes/BaseApplicationProxy.h>
#include <VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h>

#include <string>

namespace vela_test {

class Proxy : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxy {
public:
    explicit Proxy(const std::string& pipe) : BaseApplicationProxy(pipe.c_str()) {}
};

class EventProxy
    : public Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListener {
public:
    explicit EventProxy(const std::string& pipe)
        : BaseApplicationProxyWithEventListener(pipe.c_str()) {}
};

}  // namespace vela_test

#endif
