// ShotProcess: finds MirrowenShot and runs it in the foreground, with our standard streams,
// passing stop signals on to it. Never reads or rewrites what it prints.
#pragma once

#include <optional>
#include <string>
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

/// Runs program with arguments and the environment (entries "NAME=value"), and waits for its
/// end. Expects StopSignals::hold(): every stop signal that arrives meanwhile is sent on to it.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment);

} // namespace ShotProcess
