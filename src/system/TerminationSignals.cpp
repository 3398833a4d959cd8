// TerminationSignals: the self-pipe pattern: the handler only writes the signal's number as a
// byte, a socket notifier on the loop's thread reads it and calls back.
#include "system/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> signalsHandled{SIGTERM, SIGINT, SIGHUP};

/// Write end of the pipe, for the handler; -1 when no object listens.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::State {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, signalsHandled.size()> previous{};
};

TerminationSignals::TerminationSignals(std::function<void()> callback)
    : TerminationSignals(std::function<void(int)>([callback](int) { callback(); }))
{
}

TerminationSignals::TerminationSignals(std::function<void(int)> callback) : state(std::make_unique<State>())
{
    if (::pipe2(state->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    state->notifier = std::make_unique<QSocketNotifier>(state->fds[0], QSocketNotifier::Read);
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [fd = state->fds[0], callback] {
        // Several signals at once count as the first.
        char bytes[16];
        int first = 0;
        while (::read(fd, bytes, sizeof bytes) > 0)
            if (first == 0)
                first = static_cast<unsigned char>(bytes[0]);
        if (first != 0)
            callback(first);
    });
    writeEnd = state->fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < signalsHandled.size(); ++i)
        ::sigaction(signalsHandled[i], &action, &state->previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    if (state->fds[0] < 0)
        return;
    for (size_t i = 0; i < signalsHandled.size(); ++i)
        ::sigaction(signalsHandled[i], &state->previous[i], nullptr);
    writeEnd = -1;
    state->notifier.reset();
    ::close(state->fds[0]);
    ::close(state->fds[1]);
}

void TerminationSignals::endBy(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // A signal whose default is not to end the process still ends it.
    ::_exit(128 + signal);
}
