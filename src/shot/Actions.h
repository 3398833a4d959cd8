// Actions: what happens to a finished image besides --out: the save dialog, the default file
// names, pinning it in a process of its own, and that process's pin mode. Never touches the
// overlay's state; the clipboard is ClipboardHolder's.
#pragma once

#include "core/Geometry.h"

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

/// Whose conventions format the date and time in a default name.
enum class NameLocale {
    /// The process's current locale (the overlay's save name).
    process,
    /// The C locale, whatever the user's settings (the pinned window's save name).
    posix,
};

/// "Mirrowen-截图-" + yyyyMMdd-HHmmss of `now` in local time + ".png".
std::string defaultFileName(std::time_t now, NameLocale locale);
/// The pinned window's name for now: the C locale.
std::string defaultShotName();

/// Runs the modal save dialog offering suggestedName (defaultShotName() when empty), PNG only,
/// and writes png unchanged to the chosen file atomically. True only when a file was written;
/// a failed write says "savePNG failed: " and why on standard error. The dialog stays above
/// parent when one is given. Main thread only.
bool savePNG(const QByteArray& png, const std::string& suggestedName, QWidget* parent = nullptr);

/// Writes data to path through a temporary file beside it that then replaces path, so that a
/// failed write leaves an existing file intact. The failure's description, if any.
std::optional<std::string> writeAtomically(const std::string& path, const QByteArray& data);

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

/// The per-user runtime directory ($XDG_RUNTIME_DIR) when it is a directory, else the
/// system's temporary directory.
std::string temporaryDirectory();
/// "mirrowen-pin-" + pid + "-" + whole seconds since the epoch + ".png".
std::string pinFileName(pid_t pid, std::time_t now);
/// The child's arguments: --pin file --at x,y --scale s, numbers in their shortest form.
std::vector<std::string> pinArguments(const std::string& file, Point at, double scale);
/// Writes data to path in a directory others may write to: a new private file that replaces
/// path by rename, so that a link planted at path is replaced, never followed.
std::optional<std::string> writePrivateFile(const std::string& path, const QByteArray& data);

/// One display as pin placement sees it: its frame and the part free of panels, both in
/// top-left canvas coordinates.
struct DisplayArea {
    Rect frame;
    Rect available;
    bool operator==(const DisplayArea&) const = default;
};

/// Where a pinned window of size goes whose top-left corner should be at canvas: inside the
/// available area of the display under its centre when it fits; a window larger than that
/// area is aligned with its left and bottom edges. Displays in the platform's order; with
/// none, a 1920 x 1080 area at the origin. A coordinate that is not a number counts as the
/// area's top or left edge.
Point pinOrigin(Point canvas, Size size, const std::vector<DisplayArea>& displays);

/// The pinned window's size in points: pixels over the scale, the scale at least 0.01. The scale
/// is then lowered as far as needed for both sides to be at least one point, and raised as far
/// as needed for both to stay within maxPinSide points (which wins), the aspect ratio kept.
Size pinWindowSize(int pixelWidth, int pixelHeight, double scale);
/// The longest side of a pinned window, in points: larger than any display, small enough that
/// its window buffer stays in the hundreds of megabytes.
inline constexpr double maxPinSide = 8192;

/// Pin mode: shows the PNG file as a pinned window until the user closes it (0); "pin: cannot
/// read " + file and 30 when the file is no image. Needs a QApplication.
int runPinMode(const std::string& file, Point at, double scale);

} // namespace Actions
