// Spawn: starts another program detached from this process. Never waits for the programs it
// starts, except for the moment needed to learn whether they started.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace Spawn {

/// Starts program (a path, not searched) with arguments in a session of its own. Standard input
/// is inputFd when given, else inherited; standard output and error go to /dev/null; no other
/// descriptor is inherited, so a caller capturing our output never waits for the child.
/// The child's pid once exec succeeded, else the description of the failure.
std::variant<pid_t, std::string> start(const std::string& program, const std::vector<std::string>& arguments,
                                       std::optional<int> inputFd = std::nullopt);

} // namespace Spawn
