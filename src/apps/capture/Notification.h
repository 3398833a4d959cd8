// Notification: the desktop's word that a capture has ended well, shown by mirrowen-notify,
// which runs detached so that this program still returns at once with its code and path.
#pragma once

#include <optional>
#include <string>

namespace Notification {

/// For exit code 0 (the file written at path, when known) and 40 (handled elsewhere), starts
/// the notifier beside this program's executable and returns without waiting for it; for any
/// other code, or when the notifier is missing, does nothing.
void announce(int exitCode, const std::optional<std::string>& path);

} // namespace Notification
