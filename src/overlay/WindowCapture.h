// WindowCapture: the windows a user can pick, single-window images, the blank test and the walk to
// the completion target. Keeps no state between calls; talks to the window server only through
// the WindowServer seam.
#pragma once

#include "core/Geometry.h"
#include "desktop/WindowServer.h"

#include <QImage>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace CompletionPick {

/// One window under the point, as the completion walk met it.
struct Candidate {
    enum class Probe {
        untried, ///< contains the point but was not captured (frame mismatch or budget spent)
        ok,      ///< captured and not blank
        blank,   ///< captured and judged blank
        missing, ///< the window server returned no image
    };

    std::uint32_t id = 0;
    double x = 0; ///< the listed rectangle's minX, minY, width and height
    double y = 0;
    double w = 0;
    double h = 0;
    Probe probe = Probe::untried;

    bool operator==(const Candidate&) const = default;
};

} // namespace CompletionPick

namespace WindowCapture {

struct UsableWindow {
    std::uint32_t id = 0;
    Rect rect;

    bool operator==(const UsableWindow&) const = default;
};

/// The window whose own image was taken: its listed rectangle (not the base asked for) and the
/// image at full pixel density.
struct CompletionTarget {
    std::uint32_t id = 0;
    Rect rect;
    QImage image;

    bool operator==(const CompletionTarget&) const = default;
};

/// The walk's record, in front-to-back order, and where it ended.
struct CompletionWalk {
    std::vector<CompletionPick::Candidate> candidates;
    std::optional<CompletionTarget> target;
};

/// Most window images one walk takes.
inline constexpr int probeBudget = 4;
/// Largest difference, in points, between a window's frame and the base rectangle that still
/// counts as the same frame.
inline constexpr double frameTolerance = 2;

/// Windows the user can pick, front to back: other processes' layer-0 windows of at least
/// 40 x 40 points.
std::vector<UsableWindow> usableWindows(WindowServer& server);
/// The topmost usable window containing p.
std::optional<std::uint32_t> windowID(WindowServer& server, Point at);
/// The rectangle of the usable window with that id.
std::optional<Rect> windowRect(WindowServer& server, std::uint32_t id);
/// Makes every pixel that is not fully opaque transparent. Such a pixel of a window (a rounded
/// corner's edge, a translucent part) was blended with what lay below it on screen, and the frozen
/// image already holds that blend: drawn over it, the window would count twice.
void keepOpaquePixels(QImage& image);
/// At least 98 % of a 128 x 128 (at most) sample is dark; transparent counts as dark.
bool looksBlank(const QImage& image);
/// The size in device pixels of bounds at `density` pixels a point: each side rounded to the
/// nearest pixel; -1 for a side that is no pixel count.
QSize pixelSize(const Rect& bounds, double density);
/// The walk over the usable windows under `at` whose frame matches `base`; with debug set, one
/// "picklog walk" line per window under the point goes to log as soon as it is handled. An image
/// that is not exactly its window's bounds at `density` (device pixels a point where the window
/// lies) counts as missing: it is drawn pixel for pixel or not at all.
CompletionWalk completionWalk(WindowServer& server, Point at, Rect base, double density, bool debug,
                              std::ostream& log);
/// The first window under `at` with base's frame whose own image is not blank; debug lines go to
/// standard output.
std::optional<CompletionTarget> completionTarget(WindowServer& server, Point at, Rect base, double density,
                                                 bool debug);

} // namespace WindowCapture
