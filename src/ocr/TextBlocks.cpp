// TextBlocks: a recursive cut of the picture's ink along blank rows and wide blank columns.
#include "ocr/TextBlocks.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace Ocr {
namespace {

/// Darker than this is ink on the prepared picture (its ground is white).
constexpr int inkLevel = 160;
/// A blank run of columns at least this many times a band's height (at most `tallestLine`) is a
/// gap between columns, windows or cells, not a space between words (a wide space in justified
/// text is about one line height).
constexpr double columnGap = 2.5;
/// The height of a large line of the prepared picture (24 points): a taller band is several
/// lines, whose gaps are measured against this.
constexpr int tallestLine = 48;
/// An unbroken run of ink this long is a rule or a window's frame, not a glyph's stroke (a
/// dash in 24-point text is 96 pixels of the prepared picture): no part of the cut, since a
/// frame around two windows would otherwise join them into one block.
constexpr int ruleLength = 160;
/// Ink without a blank row this tall (two large lines) is a heading's large letters, or a shape.
constexpr int shapeHeight = 2 * tallestLine;
/// White around each block where the picture has it: the engine reads a glyph at a rectangle's
/// very edge poorly.
constexpr int blockMargin = 8;

struct Region {
    int left, top, right, bottom; // half-open
};

class Cutter {
public:
    explicit Cutter(const QImage& grey) : width(grey.width()), height(grey.height())
    {
        ink.resize(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < width; ++x)
                ink[std::size_t(y) * std::size_t(width) + std::size_t(x)] = row[x] < inkLevel;
        }
        // Runs are measured on the picture's own ink and cleared afterwards, so a vertical frame
        // crossing a horizontal one is found as well.
        std::vector<std::uint8_t> rule(ink.size(), 0);
        const auto mark = [&](std::size_t first, std::size_t step, int length) {
            int run = 0;
            for (int i = 0; i <= length; ++i) {
                const bool inked = i < length && ink[first + std::size_t(i) * step];
                if (inked) {
                    ++run;
                    continue;
                }
                if (run >= ruleLength)
                    for (int j = i - run; j < i; ++j)
                        rule[first + std::size_t(j) * step] = 1;
                run = 0;
            }
        };
        for (int y = 0; y < height; ++y)
            mark(std::size_t(y) * std::size_t(width), 1, width);
        for (int x = 0; x < width; ++x)
            mark(std::size_t(x), std::size_t(width), height);
        for (std::size_t i = 0; i < ink.size(); ++i)
            ink[i] = ink[i] && !rule[i];
    }

    std::vector<Rect> blocks()
    {
        cut({0, 0, width, height});
        return std::move(found);
    }

private:
    bool inkAt(int x, int y) const { return ink[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    bool rowHasInk(const Region& r, int y) const
    {
        for (int x = r.left; x < r.right; ++x)
            if (inkAt(x, y))
                return true;
        return false;
    }

    bool columnHasInk(const Region& r, int x) const
    {
        for (int y = r.top; y < r.bottom; ++y)
            if (inkAt(x, y))
                return true;
        return false;
    }

    /// The bands of `r` between blank rows, each trimmed to its ink.
    std::vector<Region> bands(const Region& r) const
    {
        std::vector<Region> out;
        int start = -1;
        for (int y = r.top; y <= r.bottom; ++y) {
            const bool inked = y < r.bottom && rowHasInk(r, y);
            if (inked && start < 0)
                start = y;
            if (!inked && start >= 0) {
                out.push_back({r.left, start, r.right, y});
                start = -1;
            }
        }
        return out;
    }

    /// The pieces of `band` between blank column runs of at least `gap`, trimmed to their ink.
    std::vector<Region> pieces(const Region& band, int gap) const
    {
        std::vector<Region> out;
        int start = -1, blank = 0;
        for (int x = band.left; x <= band.right; ++x) {
            const bool inked = x < band.right && columnHasInk(band, x);
            if (inked) {
                if (start < 0)
                    start = x;
                else if (blank >= gap) {
                    out.push_back({start, band.top, x - blank, band.bottom});
                    start = x;
                }
                blank = 0;
            } else {
                ++blank;
            }
        }
        if (start >= 0)
            out.push_back({start, band.top, band.right - blank, band.bottom});
        return out;
    }

    /// Less than two heights wide and no blank column inside: one blob, not a row of letters.
    bool isShape(const Region& r) const
    {
        if (r.right - r.left >= 2 * (r.bottom - r.top))
            return false;
        for (int x = r.left; x < r.right; ++x)
            if (!columnHasInk(r, x))
                return false;
        return true;
    }

    void addBlock(const Region& r)
    {
        const int left = std::max(0, r.left - blockMargin);
        const int top = std::max(0, r.top - blockMargin);
        const int right = std::min(width, r.right + blockMargin);
        const int bottom = std::min(height, r.bottom + blockMargin);
        found.push_back({double(left), double(top), double(right - left), double(bottom - top)});
    }

    /// Bands that no column gap splits gather into one block until one that does: its pieces
    /// are cut on their own, in reading order.
    void cut(const Region& r)
    {
        std::optional<Region> gathered;
        const auto flush = [&] {
            if (gathered)
                addBlock(*gathered);
            gathered.reset();
        };
        for (const Region& band : bands(r)) {
            const int gap = int(columnGap * std::min(band.bottom - band.top, tallestLine));
            const std::vector<Region> parts = pieces(band, std::max(gap, 4));
            if (parts.size() == 1) {
                const Region& p = parts.front();
                // A shape read on its own comes out as confident brackets: tall ink that is one
                // piece, not a row of glyphs with blank columns between them, is no text.
                if (p.bottom - p.top > shapeHeight && isShape(p))
                    continue;
                if (gathered)
                    *gathered = {std::min(gathered->left, p.left), gathered->top,
                                 std::max(gathered->right, p.right), p.bottom};
                else
                    gathered = p;
                continue;
            }
            flush();
            for (const Region& part : parts)
                cut(part);
        }
        flush();
    }

    int width, height;
    std::vector<std::uint8_t> ink;
    std::vector<Rect> found;
};

} // namespace

std::vector<Rect> findTextBlocks(const QImage& grey)
{
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8)
        return {};
    return Cutter(grey).blocks();
}

std::vector<Line> joinRows(std::vector<Line> lines)
{
    std::vector<Line> out;
    for (Line& line : lines) {
        if (!out.empty() && !line.words.empty() && !out.back().words.empty()) {
            Line& before = out.back();
            const double overlap =
                std::min(before.box.maxY(), line.box.maxY()) - std::max(before.box.minY(), line.box.minY());
            if (line.box.minX() >= before.box.maxX() &&
                overlap >= 0.5 * std::min(before.box.height, line.box.height)) {
                const double left = before.box.minX(), top = std::min(before.box.minY(), line.box.minY());
                const double right = line.box.maxX(), bottom = std::max(before.box.maxY(), line.box.maxY());
                before.box = {left, top, right - left, bottom - top};
                std::move(line.words.begin(), line.words.end(), std::back_inserter(before.words));
                continue;
            }
        }
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace Ocr
