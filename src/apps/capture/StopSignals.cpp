// StopSignals: a signal mask and sigtimedwait; no asynchronous code at all.
#include "apps/capture/StopSignals.h"

#include <ctime>
#include <pthread.h>

namespace StopSignals {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void hold()
{
    sigset_t set = stopSet();
    sigaddset(&set, SIGCHLD); // the overlay's end, waited for in ShotProcess
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> take()
{
    const sigset_t set = stopSet();
    const timespec now{0, 0};
    const int signal = sigtimedwait(&set, nullptr, &now);
    if (signal > 0)
        return signal;
    return std::nullopt;
}

} // namespace StopSignals
