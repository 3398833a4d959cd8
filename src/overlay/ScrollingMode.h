// ScrollingMode: the state of a scrolling capture (长截图) inside a capture, and the pure rules it
// follows: where the preview strip goes, which toolbar buttons work, the texts it shows. The
// controller runs it (OverlayScrolling.cpp); the views paint it (ScrollingView.cpp).
#pragma once

#include "annotate/Types.h"
#include "core/Geometry.h"
#include "desktop/ScrollingCapture.h"
#include "overlay/Toolbar.h"
#include "scroll/Stitcher.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <string>

struct ScrollingMode {
    std::unique_ptr<ScrollingCapture> capture;
    Stitching::Stitcher stitcher;
    /// The selection when the mode began, canvas points.
    Rect region;
    /// The annotations of the frozen selection: the long image holds none, and Escape brings
    /// them back with the selection.
    Doc frozenDoc;
    /// Space turned automatic scrolling on.
    bool autoScrolling = false;
    /// Automatic steps in a row after which the image had not grown.
    int idleSteps = 0;
    int heightAtStep = 0;
    /// Reads the selection's frames while the mode lasts.
    QTimer frameTimer;
    /// Turns the wheel while automatic scrolling is on.
    QTimer autoTimer;
};

namespace Scrolling {

inline constexpr const char* instructions = "滚动鼠标滚轮往下截，空格自动滚动，回车完成，Esc 放弃长截图";
inline constexpr const char* tooFast = "滚得太快了，往回滚一点";
inline constexpr const char* limitReached =
    "长截图到上限了（高 32000 像素或 400 MB），回车完成，Esc 放弃长截图";
inline constexpr const char* needsSelection = "先框选要往下截的区域，再按 L 长截图";
inline constexpr const char* tooltip = "长截图（L）：边滚动边截，拼成一张长图";

/// How often the selection is read: a frame every 16 ms keeps up with 60 wheel steps a second.
inline constexpr int frameIntervalMs = 16;
/// The pace of automatic scrolling: one wheel notch this often.
inline constexpr int autoStepMs = 50;
/// Automatic steps in a row without new rows that mean the end of the content.
inline constexpr int idleStepsAtEnd = 3;

/// The hint that says why a desktop offers no scrolling capture.
std::string refusedHint(const ScrollingRefused& refused);
/// The buttons that work while scrolling: copy, save, done, cancel (which leaves the mode) and
/// the mode's own button; the tools, colours, widths, undo, redo and pin do not.
bool buttonWorks(const ToolbarButtonKind& kind);
/// The preview strip beside the selection, on the side of `area` (the display) with room for it;
/// nothing where neither side has room.
std::optional<Rect> stripRect(const Rect& selection, const Rect& area);
/// Where a width × height image goes inside the strip: scaled to fit under its size label.
Rect previewRect(const Rect& strip, int width, int height);
/// "W × H 像素".
std::string sizeText(int width, int height);

} // namespace Scrolling
