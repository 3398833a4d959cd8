// Recognition: the text of an image, Chinese first: the image prepared for the engine, read by a
// TextReader, and its lines laid out as a user pastes them. No widgets and no threads of its own;
// callers choose where it runs.
#pragma once

#include "ocr/TextReader.h"

#include <QImage>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

namespace Ocr {

/// The recognised text: lines joined by line feeds; empty when the image holds none.
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

using Outcome = std::variant<Text, Stopped, Failed>;

/// `image` as the engine reads it best: 8-bit grey, scaled to two pixels per point where the
/// display had fewer (`density`: pixels per point), and inverted where the text is light on
/// dark (the engine was trained on dark text).
QImage prepareImage(const QImage& image, double density);

/// The engine's lines as text: one line per line, in the engine's order; no space between two
/// Chinese characters, one between two words of a Latin script, and between the two a space
/// only where the picture shows a gap; a line that starts further right than the leftmost
/// (code) keeps that indentation in spaces of the text's own character width. Words the engine
/// is not sure of at all are left out.
std::string layOut(const std::vector<Line>& lines);

/// prepareImage, the reader, layOut. Stopped soon after `stop` becomes true.
Outcome recognize(TextReader& reader, const QImage& image, double density, const std::atomic<bool>& stop);

} // namespace Ocr
