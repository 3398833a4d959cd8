// Outcome: how MirrowenShot ends: its exit codes and its one line on standard error. Decides
// no ending itself.
#pragma once

#include <string_view>

/// Exit codes of MirrowenShot, as the usage text lists them.
namespace ExitCode {
inline constexpr int done = 0;
inline constexpr int cancelled = 10;
/// Documented for the host application; no path of the program ends with it.
inline constexpr int permissionMissing = 20;
inline constexpr int error = 30;
/// Copied, saved or pinned instead of written to --out.
inline constexpr int handledElsewhere = 40;
} // namespace ExitCode

/// Writes "MirrowenShot: " + message + line feed to standard error in one write.
void shotStderr(std::string_view message);
