// Actions: what happens to a finished image besides --out: the save dialog, the default file
// names, and pinning it in a process of its own (whose pin mode is the program's). Never touches
// the overlay's state; the clipboard is the desktop's.
#pragma once

#include "core/FileNames.h"
#include "core/Geometry.h"
#include "system/Files.h"

#include <QByteArray>

class QWidget;

#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace Actions {

// ---- Save ----

using FileNames::defaultFileName;
using FileNames::NameLocale;
/// The pinned window's name for now: the C locale.
std::string defaultShotName();

/// Runs the modal save dialog offering suggestedName (defaultShotName() when empty) in
/// saveFolder(), PNG only, and writes png unchanged to the chosen file atomically, its name
/// completed by withPngSuffix. True only when a file was written, whose folder is then
/// remembered for the next dialog; a failed write says "savePNG failed: " and why on standard
/// error. The desktop's own dialog where Qt has one (a platform theme or the portal), else Qt's.
/// The dialog stays above parent when one is given. Main thread only.
bool savePNG(const QByteArray& png, const std::string& suggestedName, QWidget* parent = nullptr);

/// path with ".png" added unless its file name already ends in ".png" (in any case): the bytes
/// saved are PNG whatever was typed, so "shot" and "shot.jpg" become "shot.png" and "shot.jpg.png".
std::string withPngSuffix(const std::string& path);

/// The file that keeps the save dialog's last folder: MirrowenShot/MirrowenShot.conf in the
/// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::string settingsPath();
/// Where the save dialog opens: the folder last saved to while it is still one, else the
/// pictures folder while it is one, else the home folder.
std::string saveFolder();
/// Remembers folder (absolute) as the last one saved to. A folder that cannot be remembered
/// exactly (a line end in its name) or settings that cannot be written are passed over quietly:
/// the next dialog then opens where it would have anyway.
void rememberSaveFolder(const std::string& folder);

/// Writes data to path through a temporary file beside it that then replaces path, so that a
/// failed write leaves an existing file intact. The failure's description, if any.
std::optional<std::string> writeAtomically(const std::string& path, const QByteArray& data);

/// One line straight to standard error, without the program's prefix, in one write.
void errorLine(const std::string& text);

// ---- Pin ----

namespace PinErrors {
/// Writing the temporary file failed.
struct WriteFailed {
    std::string message;
    bool operator==(const WriteFailed&) const = default;
};
/// Starting the pinned-image process failed.
struct SpawnFailed {
    std::string message;
    bool operator==(const SpawnFailed&) const = default;
};
} // namespace PinErrors

using PinError = std::variant<PinErrors::WriteFailed, PinErrors::SpawnFailed>;

/// The alternative's name and its message quoted: writeFailed("No space left on device").
std::string description(const PinError& error);

/// Writes png to a temporary file and starts this program's executable in pin mode on it,
/// detached; returns at once. The error when either step failed.
std::optional<PinError> pin(const QByteArray& png, Point at, double scale);

using Files::temporaryDirectory;
/// "mirrowen-pin-" + pid + "-" + whole seconds since the epoch + ".png".
std::string pinFileName(pid_t pid, std::time_t now);
/// The child's arguments: --pin file --at x,y --scale s, numbers in their shortest form.
std::vector<std::string> pinArguments(const std::string& file, Point at, double scale);
/// Writes data to path in a directory others may write to: a new private file that replaces
/// path by rename, so that a link planted at path is replaced, never followed.
std::optional<std::string> writePrivateFile(const std::string& path, const QByteArray& data);

} // namespace Actions
