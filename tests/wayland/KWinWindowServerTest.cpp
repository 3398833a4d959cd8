// KWinWindowServer: KWin's windows as list entries on the canvas, and the frame found in KWin's
// picture of a window, which spans the frame and its shadow.
#include "wayland/KWinWindowServer.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(KWinWindowServerTest, EntriesAreNumberedFrontToBackAndMappedByTheirOrigin)
{
    const std::vector<KWinWindows::Window> windows{
        {"{front}", 10, true, 100, 50, 300.5, 200, "Front"},
        {"{panel}", 11, false, 0, 0, 1280, 30, "Panel"},
    };
    // The canvas origin lies 1280 points left of the layout's, as when an output is placed left of
    // the primary one.
    const auto entries = KWinWindowServer::entries(windows, [](Point p) { return Point{p.x - 1280, p.y}; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].number, 1u);
    EXPECT_EQ(entries[0].ownerPID, 10);
    EXPECT_EQ(entries[0].layer, 0);
    EXPECT_EQ(entries[0].bounds, (Rect{-1180, 50, 300.5, 200}));
    EXPECT_EQ(entries[0].name, "Front");
    EXPECT_EQ(entries[1].number, 2u);
    EXPECT_EQ(entries[1].layer, 1);
    EXPECT_EQ(entries[1].bounds, (Rect{-1280, 0, 1280, 30}));
}

/// A picture of size picture: a translucent shadow everywhere, the opaque frame at frame, its
/// top corners' pixels translucent as rounded corners are.
QImage shadowed(QSize picture, QRect frame)
{
    QImage image(picture, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 0, 60));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(frame, QColor("#3070c0"));
    painter.fillRect(frame.left(), frame.top(), 2, 2, QColor(0, 0, 0, 90));
    painter.fillRect(frame.right() - 1, frame.top(), 2, 2, QColor(0, 0, 0, 90));
    painter.end();
    return image;
}

TEST(KWinWindowServerTest, TheFrameIsCutOutOfTheShadowAtTheWindowsDensity)
{
    const struct {
        std::string name;
        QImage picture;
        QSizeF frame;
        std::vector<qreal> densities;
        std::optional<QRect> expected;
    } cases[] = {
        {"no shadow", shadowed({300, 200}, {0, 0, 300, 200}), {300, 200}, {1}, QRect(0, 0, 300, 200)},
        {"even shadow", shadowed({340, 240}, {20, 20, 300, 200}), {300, 200}, {1}, QRect(20, 20, 300, 200)},
        {"shadow below",
         shadowed({332, 262}, {16, 10, 300, 200}),
         {300, 200},
         {1, 2},
         QRect(16, 10, 300, 200)},
        {"at 2x", shadowed({680, 480}, {40, 30, 600, 400}), {300, 200}, {1, 2}, QRect(40, 30, 600, 400)},
        {"fractional frame at 2x",
         shadowed({641, 441}, {20, 20, 601, 401}),
         {300.5, 200.5},
         {2},
         QRect(20, 20, 601, 401)},
        {"opaque part of another size",
         shadowed({340, 240}, {20, 20, 280, 200}),
         {300, 200},
         {1},
         std::nullopt},
        {"density of no screen", shadowed({680, 480}, {40, 30, 600, 400}), {300, 200}, {1}, std::nullopt},
        {"nothing opaque", shadowed({340, 240}, {}), {300, 200}, {1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> frame = KWinWindowServer::frameOf(c.picture, c.frame, c.densities);
        ASSERT_EQ(frame.has_value(), c.expected.has_value());
        if (!frame)
            continue;
        EXPECT_EQ(frame->size(), c.expected->size());
        EXPECT_EQ(*frame, c.picture.copy(*c.expected).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

} // namespace
