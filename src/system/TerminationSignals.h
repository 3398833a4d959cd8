// TerminationSignals: turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so that a
// host that stops us gets an orderly ending. Only delivers; decides nothing about the ending.
#pragma once

#include <functional>
#include <memory>

class TerminationSignals {
public:
    /// From now until destruction, each of the three signals calls onSignal on the thread of the
    /// event loop (never inside the signal handler). One object at a time.
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};
