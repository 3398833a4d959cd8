// StopSignals: a signal mask and sigtimedwait; no asynchronous code at all.
#include "apps/capture/StopSignals.h"

#include <chrono>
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

std::optional<int> takeWithin(double seconds)
{
    const sigset_t set = stopSet();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return take();
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0)
            return signal;
        // EAGAIN at the deadline, EINTR for another signal: the loop looks at the clock again.
    }
}

} // namespace StopSignals
