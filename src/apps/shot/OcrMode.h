// OcrMode: `MirrowenShot --ocr <image>`: the text of an image file on standard output, for
// scripts and tests. Reads the file as frozen images are read, with the same limits.
#pragma once

#include "overlay/OverlayArgs.h"

namespace Actions {

/// Prints the text recognised in args.ocrFile (at args.ocrDensity pixels per point) and a line
/// feed, nothing for an image without text: 0. An unreadable file or a failed engine: one line
/// on standard error, 30.
int runOcrMode(const OverlayArgs& args);

} // namespace Actions
