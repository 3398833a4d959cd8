// TerminationSignals: turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so that a
// host that stops us gets an orderly ending. Only delivers, and ends the process as the signal
// would have when asked to; decides nothing about the ending.
#pragma once

#include <functional>
#include <memory>

class TerminationSignals {
public:
    /// From now until destruction, each of the three signals calls onSignal on the thread of the
    /// event loop (never inside the signal handler). One object at a time.
    explicit TerminationSignals(std::function<void()> onSignal);
    /// The same, told which signal came.
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// Ends the process the way signal ends it by default (so a caller sees it killed by that
    /// signal): the default action restored, the signal unblocked and raised.
    [[noreturn]] static void endBy(int signal);

private:
    struct State;
    std::unique_ptr<State> state;
};
