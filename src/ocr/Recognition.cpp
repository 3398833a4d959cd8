// Recognition: image preparation and the layout rules of recognised text.
#include "ocr/Recognition.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace Ocr {
namespace {

/// Below this an engine's word is noise: a texture or an icon read as letters.
constexpr double minConfidence = 20;
/// Between a Chinese and a Latin word, a gap of this many line heights is a typed space.
constexpr double spaceGap = 0.3;

bool isHan(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FFF) || // radicals
           (c >= 0x3000 && c <= 0x303F) || // CJK punctuation
           (c >= 0x3040 && c <= 0x30FF) || // kana
           (c >= 0x3100 && c <= 0x312F) || // bopomofo
           (c >= 0x3400 && c <= 0x4DBF) || // extension A
           (c >= 0x4E00 && c <= 0x9FFF) || // unified ideographs
           (c >= 0xF900 && c <= 0xFAFF) || // compatibility ideographs
           (c >= 0xFE30 && c <= 0xFE4F) || // compatibility forms
           (c >= 0xFF00 && c <= 0xFF60) || // full-width forms
           (c >= 0x20000 && c <= 0x3FFFF); // further extensions
}

std::u32string codePoints(const std::string& utf8)
{
    const QList<uint> ucs4 = QString::fromStdString(utf8).toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::string utf8(const std::u32string& text)
{
    return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
}

/// What goes between two neighbouring words of a line.
std::u32string separator(const std::u32string& left, const Rect& leftBox, const std::u32string& right,
                         const Rect& rightBox, double lineHeight)
{
    const bool hanLeft = isHan(left.back());
    const bool hanRight = isHan(right.front());
    if (hanLeft && hanRight)
        return U"";
    if (!hanLeft && !hanRight)
        return U" ";
    const double gap = rightBox.minX() - leftBox.maxX();
    return gap >= spaceGap * lineHeight ? U" " : U"";
}

/// The width of one character of the text's Latin words (its code's, in a monospaced font):
/// the median over the words; nothing without Latin words.
std::optional<double> latinCharacterWidth(const std::vector<Line>& lines)
{
    std::vector<double> widths;
    for (const Line& line : lines)
        for (const Word& word : line.words) {
            const std::u32string text = codePoints(word.text);
            if (text.size() >= 2 && std::none_of(text.begin(), text.end(), isHan))
                widths.push_back(word.box.width / double(text.size()));
        }
    if (widths.empty())
        return std::nullopt;
    std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

} // namespace

QImage prepareImage(const QImage& image, double density)
{
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return grey;
    // The engine reads small screen text best at about two pixels per point; a dense display
    // has them already.
    if (density < 1.5) {
        const double factor = 2 / std::max(density, 0.25);
        grey = grey.scaled(int(std::lround(grey.width() * factor)), int(std::lround(grey.height() * factor)),
                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Dark mode: most of the picture darker than the middle grey means light text on dark.
    std::uint64_t sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        sum = std::accumulate(row, row + grey.width(), sum);
    }
    const double mean = double(sum) / (double(grey.width()) * double(grey.height()));
    if (mean < 128)
        grey.invertPixels();
    return grey;
}

std::string layOut(const std::vector<Line>& lines)
{
    std::vector<Line> kept;
    for (const Line& line : lines) {
        Line sure{{}, line.box};
        for (const Word& word : line.words)
            if (word.confidence >= minConfidence && !codePoints(word.text).empty())
                sure.words.push_back(word);
        if (!sure.words.empty())
            kept.push_back(std::move(sure));
    }
    if (kept.empty())
        return {};

    const std::optional<double> charWidth = latinCharacterWidth(kept);
    double left = kept.front().words.front().box.minX();
    for (const Line& line : kept)
        left = std::min(left, line.words.front().box.minX());

    std::u32string text;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Line& line = kept[i];
        if (i > 0)
            text += U'\n';
        if (charWidth && *charWidth > 0) {
            const long indent = std::lround((line.words.front().box.minX() - left) / *charWidth);
            text.append(std::size_t(std::clamp(indent, 0L, 200L)), U' ');
        }
        const double height = line.box.height > 0 ? line.box.height : line.words.front().box.height;
        for (std::size_t w = 0; w < line.words.size(); ++w) {
            const std::u32string word = codePoints(line.words[w].text);
            if (w > 0) {
                const std::u32string previous = codePoints(line.words[w - 1].text);
                text += separator(previous, line.words[w - 1].box, word, line.words[w].box, height);
            }
            text += word;
        }
    }
    return utf8(text);
}

Outcome recognize(TextReader& reader, const QImage& image, double density, const std::atomic<bool>& stop)
{
    const QImage grey = prepareImage(image, density);
    if (grey.isNull())
        return Failed{"图片是空的"};
    if (stop.load())
        return Stopped{};
    ReadResult read = reader.read(grey, stop);
    if (auto* lines = std::get_if<Lines>(&read))
        return Text{layOut(lines->lines)};
    if (std::holds_alternative<Stopped>(read))
        return Stopped{};
    return std::get<Failed>(std::move(read));
}

} // namespace Ocr
