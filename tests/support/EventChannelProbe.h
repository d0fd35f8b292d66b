#ifndef VELA_TEST_SUPPORT_EVENTCHANNELPROBE_H
#define VELA_TEST_SUPPORT_EVENTCHANNELPROBE_H

// What the unit tests look at inside the event channel (a friend of the channel's class).

#include <cstddef>
#include <mutex>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {
struct EventChannelProbe {
    static std::size_t Entries(const BaseApplicationProxyWithEventListenerImpl& channel) {
        return channel.eventHandlers_.size();
    }
    static std::recursive_mutex& Lock(BaseApplicationProxyWithEventListenerImpl& channel) {
        return channel.handlersMutex_;
    }
};
}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
