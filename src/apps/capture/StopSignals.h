// StopSignals: SIGINT, SIGTERM and SIGHUP held back from the first moment, so that they end a
// capture through its clean-up instead of killing it half-way. Never installs a handler.
#pragma once

#include <csignal>
#include <optional>

namespace StopSignals {

/// Blocks the stop signals and SIGCHLD in the calling thread. Call it before any thread starts:
/// threads inherit the mask, so the signals then wait for take() or ShotProcess, whichever asks.
void hold();

/// The stop signals alone.
sigset_t stopSet();

/// A stop signal that arrived since the last call, taken off the queue; nothing when none did.
std::optional<int> take();

/// Waits up to seconds for a stop signal and takes it off the queue as soon as one arrives;
/// nothing when none did.
std::optional<int> takeWithin(double seconds);

} // namespace StopSignals
