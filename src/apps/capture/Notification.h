// Notification: the desktop's word that a capture has ended well, shown by mirrowen-notify,
// which runs detached so that this program still returns at once with its code and path.
#pragma once

#include <string>
#include <vector>

namespace Notification {

/// The overlay's arguments that make it report how it ended into the private directory.
std::vector<std::string> reportArguments(const std::string& directory);

/// For exit code 0 (written) and 40 (copied, saved through the dialog or pinned), starts the
/// notifier beside this program's executable, told what the overlay reported into directory,
/// and returns without waiting for it; for any other code, or when the notifier is missing,
/// does nothing.
void announce(int exitCode, const std::string& directory);

} // namespace Notification
