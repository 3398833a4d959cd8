// TextReader: what an engine that reads text off an image gives back: lines of words with their
// boxes, in reading order. The interface of every engine; never lays the text out itself.
#pragma once

#include "core/Geometry.h"

#include <QImage>

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ocr {

/// One word as the engine read it (UTF-8, no spaces), and where it lies in the image's pixels.
struct Word {
    std::string text;
    Rect box;
    /// How sure the engine is, 0 ... 100.
    double confidence = 100;
    /// The widest run of blank pixel columns between this word and the one before it, where it
    /// was measured in the picture (the engine's boxes of Chinese characters overlap).
    std::optional<double> blankBefore;
    bool operator==(const Word&) const = default;
};

/// One line of words, left to right.
struct Line {
    std::vector<Word> words;
    Rect box;
    bool operator==(const Line&) const = default;
};

/// The engine read the image: its lines in reading order (none when it holds no text).
struct Lines {
    std::vector<Line> lines;
    bool operator==(const Lines&) const = default;
};
/// The caller asked the engine to stop before it was done.
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
/// The engine could not start or read: one line saying why.
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};

using ReadResult = std::variant<Lines, Stopped, Failed>;

class TextReader {
public:
    virtual ~TextReader() = default;
    /// Reads `grey` (8-bit grey, dark text on a light ground, at least 2 pixels per point): each
    /// of `blocks` (its parts that hold text, in reading order) in turn, or the whole image when
    /// there are none; the lines block by block, their boxes in the whole image's pixels.
    /// Checks `stop` as it goes and gives Stopped soon after it becomes true. Safe to call from
    /// any one thread at a time.
    virtual ReadResult read(const QImage& grey, const std::vector<Rect>& blocks,
                            const std::atomic<bool>& stop) = 0;
};

} // namespace Ocr
