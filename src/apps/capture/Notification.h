// Notification: the desktop's word that a capture has ended well, shown by mirrowen-notify,
// which runs detached so that this program still returns at once with its code and path.
#pragma once

#include <string>
#include <vector>

namespace Notification {

/// The overlay's arguments that make it report how it ended into the private directory.
std::vector<std::string> reportArguments(const std::string& directory);

/// The overlay's report in directory: its one line without the line feed; empty when there is
/// none, it is unfinished (no line feed) or it is a link.
std::string reportLine(const std::string& directory);

/// mirrowen-notify's arguments for an ending: "--saved" with the absolute path of the file the
/// report names (none when it names none), "--copied", "--saved-as", "--pinned", "--text-copied"
/// with the first line of the copied text, "--elsewhere"
/// for a 40 that the report does not explain; empty for every other exit code.
std::vector<std::string> notifierArguments(int exitCode, const std::string& reportLine);

/// For exit code 0 (written) and 40 (copied, saved through the dialog or pinned), starts the
/// notifier beside this program's executable, told what the overlay reported into directory,
/// and returns without waiting for it; for any other code, or when the notifier is missing,
/// does nothing.
void announce(int exitCode, const std::string& directory);

} // namespace Notification
