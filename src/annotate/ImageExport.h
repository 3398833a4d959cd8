// ImageExport: the final picture of a selection (frozen pixels, the picked window's completion,
// every annotation) as PNG data at the density of the display under it. Never shows, writes
// files or touches the clipboard; callers decide what to do with the bytes and with a failure.
#pragma once

#include "annotate/CanvasModel.h"
#include "annotate/Types.h"
#include "core/Geometry.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace ImageExport {

/// Largest width or height of an exported image, in pixels.
inline constexpr int maxSide = 30000;

/// The pixel size of the export of `selection`: its part on the canvas (at least 1 × 1 point)
/// times the scale of the shot under that part's centre, rounded half away from zero. Nothing
/// when the selection misses the canvas, is thinner than a point there, or either side would be
/// outside 1 ... maxSide pixels.
std::optional<QSize> exportPixelSize(const CanvasModel& model, Rect selection);

/// The exported picture, opaque: black where no shot lies, the shots resampled smoothly to the
/// export's scale, `completion` drawn inside `completionRect` (only when both are given), then
/// `doc.shapes` in order. Nothing when there is no selection or exportPixelSize refuses it. The
/// only change to its inputs is the model's pixelated image, built by the first mosaic.
std::optional<QImage> renderImage(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                  const std::optional<QImage>& completion,
                                  std::optional<Rect> completionRect);

/// renderImage encoded as an 8-bit RGB PNG (every pixel is opaque); nothing also when the encoder
/// fails. The pixels are painted into a bitmap kept for the next export of the same size; the
/// bytes returned share nothing with it.
std::optional<QByteArray> renderPNG(CanvasModel& model, const Doc& doc, std::optional<Rect> selection,
                                    const std::optional<QImage>& completion,
                                    std::optional<Rect> completionRect);

} // namespace ImageExport
