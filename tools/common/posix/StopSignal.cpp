#include "StopSignal.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vela_tools {

// Blocks SIGINT and SIGTERM in every thread and takes them in one thread of its own with
// sigwait, so that the stop runs as ordinary code and not in a signal handler. SIGPIPE is
// ignored: a reader of our standard output that goes away must not kill a server mid-cleanup.
void StopSignal::InstallSystemHandler() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread([stops] {
        int number = 0;
        sigwait(&stops, &number);
        Raise();
    }).detach();
}

}  // namespace vela_tools
