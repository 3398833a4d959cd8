// ShotProcess: finds MirrowenShot and runs it in the foreground, with our standard streams,
// passing stop signals on to it while we wait for it. Never reads or rewrites what it prints.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace ShotProcess {

/// It ended with an exit code.
struct Exited {
    int code = 0;
    bool operator==(const Exited&) const = default;
};
/// A signal ended it; afterStop when we had been asked to stop meanwhile (and passed it on).
struct Killed {
    int signal = 0;
    bool afterStop = false;
    bool operator==(const Killed&) const = default;
};
/// It could not be started.
struct NotStarted {
    std::string message;
    bool operator==(const NotStarted&) const = default;
};

using Outcome = std::variant<Exited, Killed, NotStarted>;

/// MirrowenShot beside this program's real executable (so a build directory or an install
/// prefix stays together), else the first executable of that name on PATH.
std::optional<std::string> locate();

/// The descriptor a started program finds handOver at (see start).
inline constexpr int handOverFd = 3;

/// Starts program with arguments and the environment (entries "NAME=value"); handOver, when not
/// -1, becomes its descriptor handOverFd. Its process id, or why it did not start.
std::variant<pid_t, NotStarted> start(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment, int handOver = -1);

/// Waits for the end of a program start() started. Expects StopSignals::hold(): every stop
/// signal that arrives meanwhile is sent on to it.
Outcome wait(pid_t child);

/// start, then wait.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment);

} // namespace ShotProcess
