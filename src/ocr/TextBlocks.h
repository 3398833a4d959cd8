// TextBlocks: where a prepared picture holds text, found by cheap projections before the engine
// runs: the engine then reads only those parts, each as its own block, and never the blank
// ground between windows, nor a line of one window run together with a line of the next.
#pragma once

#include "ocr/TextReader.h"

#include <QImage>

#include <vector>

namespace Ocr {

/// The parts of `grey` (8-bit grey, dark text on white, as prepareImage gives it) that hold ink,
/// in reading order: cut recursively along blank rows and along blank columns wide enough not
/// to be a space between words; lines one under the other that no such gap splits stay one
/// block. Each block has a margin of white where the picture has room. None on a blank picture.
std::vector<Rect> findTextBlocks(const QImage& grey);

/// Lines that follow each other and sit side by side on one row (the cells of a table row,
/// read block by block) joined into one line, left to right: a row reads as one line as it
/// would from one block.
std::vector<Line> joinRows(std::vector<Line> lines);

} // namespace Ocr
