#ifndef VELA_TESTS_EVENTCHANNELPROBE_H
#define VELA_TESTS_EVENTCHANNELPROBE_H

// What the unit tests look at inside an event channel: the size of its table, and whether
// another thread could take its handler lock now.

#include <cstddef>
#include <mutex>
#include <thread>

#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"

namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes {

struct EventChannelProbe {
    static std::size_t Entries(const BaseApplicationProxyWithEventListenerImpl& channel) {
        return channel.eventHandlers_.size();
    }
    static bool LockIsFree(BaseApplicationProxyWithEventListenerImpl& channel) {
        bool locked = false;
        std::thread([&] {
            locked = channel.handlersMutex_.try_lock();
            if (locked) {
                channel.handlersMutex_.unlock();
            }
        }).join();
        return locked;
    }
};

}  // namespace Corvane::Wexel::Vela::SDK::Core::NamedPipes

#endif
