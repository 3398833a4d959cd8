#include "shot/SelfCheck.h"

#include <QColor>

#include <gtest/gtest.h>

namespace {

TEST(SelfCheckTest, DemoRectangleFollowsTheCanvas)
{
    EXPECT_EQ(SelfCheck::demoRect({0, 0, 1200, 800}), (Rect{120, 90, 620, 420}));
    EXPECT_EQ(SelfCheck::demoRect({-1440, -100, 500, 400}), (Rect{-1320, -10, 260, 200}));
}

TEST(SelfCheckTest, ExportPathReplacesTheLastExtensionOnly)
{
    struct Case {
        const char* layout;
        const char* exported;
    };
    const Case cases[] = {
        {"out/check.png", "out/check-export.png"},   {"/tmp/a.b/check", "/tmp/a.b/check-export.png"},
        {"check.tar.png", "check.tar-export.png"},   {"check", "check-export.png"},
        {"/tmp/.hidden", "/tmp/.hidden-export.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelfCheck::exportPath(c.layout), c.exported);
}

TEST(SelfCheckTest, DemoHoldsOneShapeOfEveryKindInOrder)
{
    Doc doc;
    doc.redoStack.push_back(MosaicShape{});
    const Rect r{120, 90, 620, 420};
    SelfCheck::seedDemo(doc, r);
    ASSERT_EQ(doc.shapes.size(), 9u);
    EXPECT_TRUE(doc.redoStack.empty());
    const size_t kinds[] = {0, 1, 2, 3, 3, 4, 5, 5, 6};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(doc.shapes[i].index(), kinds[i]) << i;
    const double m = 420;
    EXPECT_EQ(std::get<RectShape>(doc.shapes[0]).rect, (Rect{132, 102, 0.26 * m, 0.18 * m}));
    const auto& wave = std::get<StrokeShape>(doc.shapes[3]);
    EXPECT_EQ(wave.points.size(), 24u);
    EXPECT_FALSE(wave.highlight);
    EXPECT_TRUE(std::get<StrokeShape>(doc.shapes[4]).highlight);
    EXPECT_EQ(std::get<TextShape>(doc.shapes[5]).string, "这是一行标注文字");
    EXPECT_EQ(std::get<NumberShape>(doc.shapes[7]).index, 2);
    EXPECT_EQ(std::get<MosaicShape>(doc.shapes[8]).rect,
              (Rect{740 - 0.3 * m, 510 - 0.2 * m, 0.26 * m, 0.15 * m}));
}

TEST(SelfCheckTest, SyntheticShotIsDrawnAtItsScale)
{
    const Shot shot = SelfCheck::syntheticShot({0, 0, 1200, 800}, 2);
    ASSERT_EQ(shot.image.size(), QSize(2400, 1600));
    EXPECT_EQ(shot.scale, 2);
    // Background gradient near its two ends, and the body of fake window 1 (grey 0.2, alpha 0.95).
    const QColor start = shot.image.pixelColor(2, 2);
    const QColor end = shot.image.pixelColor(2397, 1597);
    EXPECT_NEAR(start.redF(), 0.09, 0.02);
    EXPECT_NEAR(start.blueF(), 0.31, 0.02);
    EXPECT_NEAR(end.redF(), 0.32, 0.02);
    const QColor body = shot.image.pixelColor(2 * 300, 2 * 250);
    EXPECT_NEAR(body.redF(), body.greenF(), 0.03);
    EXPECT_NEAR(body.greenF(), 0.2, 0.04);
    EXPECT_EQ(SelfCheck::syntheticShot({0, 0, 10.9, 5.5}, 1).image.size(), QSize(10, 5));
}

} // namespace
