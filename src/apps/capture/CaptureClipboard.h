// CaptureClipboard: the settings' copy=true: a finished capture's file also put on the clipboard,
// in a way that outlives this program. Changes no file.
#pragma once

#include <optional>
#include <string>

namespace CaptureClipboard {

/// The file the overlay says it wrote, from its report ("saved", a tab, the path) in directory;
/// nothing when it reported no such line.
std::optional<std::string> reportedFile(const std::string& directory);

/// Puts the PNG at path on the clipboard and sees it kept after we exit: handed to the
/// clipboard manager as the application object goes (endApplication is called here), else to a
/// detached holder. The reason in words when it could not be done.
std::optional<std::string> copyFile(const std::string& path, void (*endApplication)());

} // namespace CaptureClipboard
