// Paint: text is laid out at a large reference size and scaled down, which keeps fractional
// sizes (17.5) exact and makes the result independent of the device's DPI.
#include "annotate/Paint.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Paint {
namespace {

constexpr int referencePixelSize = 256;
/// Labels repeat from paint to paint (the size tag, the hint, the toolbar's letters); laying
/// out glyph outlines is the costly part of drawing them. Exports paint their strips on several
/// threads at once, so the cache is shared under a lock.
constexpr size_t cacheLimit = 256;

struct CacheKey {
    std::string text;
    double size;
    int weight;
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const
    {
        return std::hash<std::string>()(key.text) ^ (std::hash<double>()(key.size) * 31) ^
               (std::hash<int>()(key.weight) * 131);
    }
};

TextLayout layoutUncached(std::string_view utf8, double size, QFont::Weight weight);

/// A layout whose path shares nothing with the one copied. Copies of a QPainterPath share one
/// private part, and drawing a path or asking its bounds fills caches in that part: two threads
/// drawing copies of one path at once would write the same memory.
TextLayout ownCopy(const TextLayout& layout)
{
    TextLayout copy = layout;
    copy.path = QPainterPath();
    copy.path.addPath(layout.path);
    copy.path.setFillRule(layout.path.fillRule());
    return copy;
}

} // namespace

QColor toQt(const Color& c)
{
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a));
}

QFont systemFont(QFont::Weight weight)
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")});
    font.setWeight(weight);
    font.setPixelSize(referencePixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

TextLayout layoutText(std::string_view utf8, double size, QFont::Weight weight)
{
    static std::mutex lock;
    static std::unordered_map<CacheKey, TextLayout, CacheKeyHash> cache;
    CacheKey key{std::string(utf8), size, int(weight)};
    {
        const std::lock_guard held(lock);
        if (const auto found = cache.find(key); found != cache.end())
            return ownCopy(found->second);
    }
    // Laid out outside the lock: another thread may lay out the same text meanwhile; either
    // result is the same.
    TextLayout layout = layoutUncached(utf8, size, weight);
    const std::lock_guard held(lock);
    if (cache.size() >= cacheLimit)
        cache.clear(); // the readout changes with every move; the rest is laid out again at once
    cache.emplace(std::move(key), ownCopy(layout));
    return layout;
}

void loadFonts()
{
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold, QFont::Bold})
        layoutUncached("拖动框选 · 1920 × 1080", referencePixelSize, weight);
}

namespace {

TextLayout layoutUncached(std::string_view utf8, double size, QFont::Weight weight)
{
    const QFont font = systemFont(weight);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const double k = size / referencePixelSize;

    QPainterPath path;
    path.addText(QPointF(0, metrics.ascent()), font, text);
    TextLayout layout;
    layout.path = QTransform::fromScale(k, k).map(path);
    // Glyph contours are drawn for the non-zero rule; overlapping strokes of a CJK glyph would
    // leave holes under even-odd.
    layout.path.setFillRule(Qt::WindingFill);
    layout.size = {metrics.horizontalAdvance(text) * k, metrics.height() * k};
    layout.ascent = metrics.ascent() * k;
    return layout;
}

} // namespace

} // namespace Paint
