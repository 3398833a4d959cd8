// OverlayArgs: what a capture is given to run: the canvas, the frozen displays, where the result
// goes and how the capture starts. A value; the command line that fills it is the program's.
#pragma once

#include "core/Geometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The name of the private folder that a capture command makes for the frozen images it hands
/// the overlay (with --shots-ready-fd), directly inside Files::temporaryDirectory(), before six
/// random characters.
inline constexpr std::string_view frozenFolderPrefix = "mirrowen-capture-";

/// One --shot: where a frozen image lies on the canvas, and its file.
struct ShotArg {
    Rect rect;
    std::string path;

    bool operator==(const ShotArg&) const = default;
};

struct OverlayArgs {
    std::string out;
    /// The capture goes to a new file: `out` or, where that is taken, the first free numbered
    /// name beside it, announced on standard output.
    bool noReplace = false;
    /// Where the capture's caller learns how it ended well: one line, "saved\t<path>",
    /// "copied", "saved-as" or "pinned", written just before the exit. Empty: nowhere.
    std::string report;
    /// A capture written to `out` also goes to the clipboard, as if copied; a copy that fails
    /// is reported and the file stands.
    bool copySaved = false;
    Rect canvas{0, 0, 0, 0};
    std::vector<ShotArg> shots;
    /// The shots' files are still being written when the capture starts: they are whole once a
    /// byte arrives on this descriptor; it closing without one means the capture gave up. -1:
    /// they are whole already.
    int shotsReadyFd = -1;
    std::string mode = "region";
    std::string pinFile;
    Point pinAt{0, 0};
    double pinScale = 2;
    /// Pins the clipboard's image at the pointer instead of a file.
    bool pinClipboard = false;
    /// Where a clipboard pin tells its starter how it went: one line, "pinned" once the window
    /// shows, else what failed; then the descriptor is closed. -1: failures go to standard error.
    int pinReportFd = -1;
    std::string selfCheck;
    std::optional<Point> probeHighlight;
    /// An image file whose text is printed (no overlay), and its pixels per point.
    std::string ocrFile;
    double ocrDensity = 1;
    /// The `ocr-languages` setting as given (checked where it is used); empty: the default model.
    std::string ocrLanguages;
    /// Return finishes with the selection's text on the clipboard instead of the image (40).
    bool finishWithText = false;

    bool operator==(const OverlayArgs&) const = default;
};
