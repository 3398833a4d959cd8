// Recognition: image preparation and the layout rules of recognised text.
#include "ocr/Recognition.h"

#include "ocr/TextBlocks.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace Ocr {
namespace {

/// A line whose median word the engine is less sure of than this is texture or an icon read as
/// letters (0 ... 100; read text scores 80 and more, a photograph's grain below 45).
constexpr double minConfidence = 50;
/// No Latin letter is this much wider than high: a word that is was made of shapes (a filled
/// rectangle and a circle read as "oF"). Not for Chinese: the engine's boxes of Chinese words
/// overlap their neighbours' and are wider than their characters.
constexpr double widestCharacter = 1.6;
/// The background of a pixel is the brightest within this many pixels of the prepared image
/// (about 4 points): wider than the strokes of bold 20-point text, narrow enough to follow a
/// busy ground (of 5, 8, 10, 12 and 18 on the benchmark's texts, 5 and 8 read best).
constexpr int backgroundRadius = 8;
/// Between a Chinese and a Latin word, a gap of this many line heights is a typed space.
constexpr double spaceGap = 0.15;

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

/// Punctuation right after a Chinese character is Chinese punctuation, which the engine often
/// gives in its half-width form ("吗?" for "吗？"); digits and Latin words keep theirs ("3.11").
void foldPunctuation(std::vector<std::u32string>& words)
{
    static constexpr std::pair<char32_t, char32_t> fullWidth[] = {
        {U',', U'，'}, {U'.', U'。'}, {U'?', U'？'}, {U'!', U'！'}, {U':', U'：'}, {U';', U'；'}};
    char32_t before = 0;
    for (std::u32string& word : words)
        for (char32_t& c : word) {
            if (before && isHan(before))
                for (const auto& [half, full] : fullWidth)
                    if (c == half)
                        c = full;
            before = c;
        }
}

/// What goes between two neighbouring words of a line.
std::u32string separator(const std::u32string& left, const Word& leftWord, const std::u32string& right,
                         const Word& rightWord, double lineHeight)
{
    const bool hanLeft = isHan(left.back());
    const bool hanRight = isHan(right.front());
    if (hanLeft && hanRight)
        return U"";
    if (!hanLeft && !hanRight)
        return U" ";
    const double gap = rightWord.blankBefore.value_or(rightWord.box.minX() - leftWord.box.maxX());
    return gap >= spaceGap * lineHeight ? U" " : U"";
}

bool meetsHanAndLatin(const std::string& left, const std::string& right)
{
    const std::u32string a = codePoints(left);
    const std::u32string b = codePoints(right);
    return !a.empty() && !b.empty() && isHan(a.back()) != isHan(b.front());
}

/// Measures blankBefore where a Chinese and a Latin word meet: the widest run of columns
/// without ink in the line's band, from inside the left word's box to inside the right one's.
void measureBlanks(const QImage& grey, std::vector<Line>& lines)
{
    constexpr int ink = 160; // the prepared picture is dark text on white
    for (Line& line : lines) {
        const int top = std::max(0, int(line.box.minY()));
        const int bottom = std::min(grey.height(), int(std::ceil(line.box.maxY())));
        const double h = line.box.height;
        for (std::size_t w = 1; w < line.words.size(); ++w) {
            const Word& before = line.words[w - 1];
            Word& word = line.words[w];
            if (!meetsHanAndLatin(before.text, word.text))
                continue;
            const int from = std::max({0, int(before.box.minX()), int(before.box.maxX() - 0.6 * h)});
            const int to = std::min({grey.width(), int(word.box.maxX()), int(word.box.minX() + 0.4 * h)});
            int run = 0;
            int widest = 0;
            for (int x = from; x < to; ++x) {
                bool blank = true;
                for (int y = top; y < bottom && blank; ++y)
                    blank = grey.constScanLine(y)[x] >= ink;
                run = blank ? run + 1 : 0;
                widest = std::max(widest, run);
            }
            if (to > from)
                word.blankBefore = double(widest);
        }
    }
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

/// Running maximum over windows of 2 radius + 1 samples along a line of n samples, `step` apart
/// (van Herk and Gil-Werman: three comparisons a sample whatever the window).
void runningMax(uchar* line, int n, int step, int radius, std::vector<uchar>& g, std::vector<uchar>& h)
{
    const int k = 2 * radius + 1;
    const int padded = n + 2 * radius;
    const int blocks = (padded + k - 1) / k;
    const int total = blocks * k;
    g.assign(std::size_t(total), 0);
    h.assign(std::size_t(total), 0);
    const auto at = [&](int i) -> uchar {
        const int j = i - radius;
        return j < 0 || j >= n ? uchar(0) : line[std::ptrdiff_t(j) * step];
    };
    for (int b = 0; b < blocks; ++b) {
        const int first = b * k;
        g[std::size_t(first)] = at(first);
        for (int i = first + 1; i < first + k; ++i)
            g[std::size_t(i)] = std::max(g[std::size_t(i - 1)], at(i));
        h[std::size_t(first + k - 1)] = at(first + k - 1);
        for (int i = first + k - 2; i >= first; --i)
            h[std::size_t(i)] = std::max(h[std::size_t(i + 1)], at(i));
    }
    for (int j = 0; j < n; ++j)
        line[std::ptrdiff_t(j) * step] = std::max(h[std::size_t(j)], g[std::size_t(j + k - 1)]);
}

/// Divides the picture by its background, the brightest pixel of each neighbourhood: text on a
/// gradient, a photograph or a tinted bubble comes out as text on white, as the engine was
/// trained on. The neighbourhood is wider than a stroke, so the background shows in each.
void flattenBackground(QImage& grey, int radius)
{
    QImage background = grey.copy();
    std::vector<uchar> g, h;
    for (int y = 0; y < background.height(); ++y)
        runningMax(background.scanLine(y), background.width(), 1, radius, g, h);
    const auto stride = int(background.bytesPerLine());
    for (int x = 0; x < background.width(); ++x)
        runningMax(background.bits() + x, background.height(), stride, radius, g, h);
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        const uchar* ground = background.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = uchar(std::min(255, int(row[x]) * 255 / std::max(1, int(ground[x]))));
    }
}

/// More than half of the line's characters are not Chinese.
bool mostlyLatin(const Line& line)
{
    std::size_t han = 0, all = 0;
    for (const Word& word : line.words)
        for (char32_t c : codePoints(word.text)) {
            han += isHan(c);
            ++all;
        }
    return 2 * han < all;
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
    flattenBackground(grey, backgroundRadius);
    return grey;
}

std::string layOut(const std::vector<Line>& lines)
{
    std::vector<Line> kept;
    for (const Line& line : lines) {
        // Texture read as letters comes as whole lines of doubtful words; a doubtful word in a
        // line of text is more often right than not, so lines are judged, not words.
        // The median word: one long doubtful word (a path) does not sink a line of sure ones.
        std::vector<double> confidences;
        for (const Word& word : line.words)
            confidences.push_back(word.confidence);
        if (confidences.empty())
            continue;
        std::nth_element(confidences.begin(), confidences.begin() + std::ptrdiff_t(confidences.size() / 2),
                         confidences.end());
        if (confidences[confidences.size() / 2] < minConfidence)
            continue;
        Line plausible{{}, line.box};
        for (const Word& word : line.words) {
            const std::u32string text = codePoints(word.text);
            if (std::any_of(text.begin(), text.end(), isHan) ||
                word.box.width <= widestCharacter * word.box.height * double(text.size()))
                plausible.words.push_back(word);
        }
        if (!plausible.words.empty())
            kept.push_back(std::move(plausible));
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
        // Code is indented; a Chinese line further right is a chat's other side or a centred
        // title, whose place is no part of its text.
        if (charWidth && *charWidth > 0 && mostlyLatin(line)) {
            const long indent = std::lround((line.words.front().box.minX() - left) / *charWidth);
            text.append(std::size_t(std::clamp(indent, 0L, 200L)), U' ');
        }
        const double height = line.box.height > 0 ? line.box.height : line.words.front().box.height;
        std::vector<std::u32string> words;
        for (const Word& word : line.words)
            words.push_back(codePoints(word.text));
        foldPunctuation(words);
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0)
                text += separator(words[w - 1], line.words[w - 1], words[w], line.words[w], height);
            text += words[w];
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
    // Only the parts with ink, each on its own: the engine never reads the ground between
    // windows, nor runs a line of one window together with a line of the next (a screen of two
    // windows took 2.0 s whole and 1.86 s by its blocks).
    ReadResult read = reader.read(grey, findTextBlocks(grey), stop);
    if (auto* lines = std::get_if<Lines>(&read)) {
        lines->lines = joinRows(std::move(lines->lines));
        measureBlanks(grey, lines->lines);
        return Text{layOut(lines->lines)};
    }
    if (std::holds_alternative<Stopped>(read))
        return Stopped{};
    return std::get<Failed>(std::move(read));
}

} // namespace Ocr
