#include "ocr/TextBlocks.h"

#include "ocr/Recognition.h"
#include "ocr/ScriptedTextReader.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/// A line of text: glyph-sized dark boxes 6 pixels apart filling `bar`.
void paintLine(QPainter& painter, const QRect& bar, int glyph = 20)
{
    for (int x = bar.left(); x <= bar.right(); x += glyph + 6)
        painter.fillRect(QRect(x, bar.top(), std::min(glyph, bar.right() + 1 - x), bar.height()),
                         QColor(20, 20, 20));
}

/// A prepared picture, white, with lines of glyph boxes and window frames.
QImage picture(int width, int height, const std::vector<QRect>& bars, const std::vector<QRect>& frames = {})
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    QPainter painter(&image);
    for (const QRect& bar : bars)
        paintLine(painter, bar);
    painter.setPen(QPen(QColor(40, 40, 40), 3));
    for (const QRect& frame : frames)
        painter.drawRect(frame);
    return image;
}

bool covers(const Rect& block, const QRect& bar)
{
    return block.minX() <= bar.left() && block.minY() <= bar.top() && block.maxX() >= bar.right() + 1 &&
           block.maxY() >= bar.bottom() + 1;
}

TEST(TextBlocksTest, ThePictureIsCutAlongBlankRowsAndWideBlankColumns)
{
    struct Case {
        const char* what;
        QImage image;
        /// Which bars each block holds, in reading order.
        std::vector<std::vector<QRect>> blocks;
    };
    const QRect a1(20, 20, 300, 28), a2(20, 60, 260, 28), a3(20, 100, 280, 28);
    // A second window's lines 400 pixels to the right, half a line lower.
    const QRect b1(700, 40, 300, 28), b2(700, 80, 300, 28);
    const Case cases[] = {
        {"a blank picture has none", picture(400, 200, {}), {}},
        {"lines one under another are one block", picture(400, 200, {a1, a2, a3}), {{a1, a2, a3}}},
        {"a space between words does not split a line",
         picture(600, 200, {a1, QRect(340, 20, 200, 28)}),
         {{a1, QRect(340, 20, 200, 28)}}},
        {"two windows side by side, their lines interleaved, are read one after the other",
         picture(1100, 200, {a1, a2, a3, b1, b2}),
         {{a1, a2, a3}, {b1, b2}}},
        {"a frame around them joins nothing",
         picture(1100, 200, {a1, a2, b1, b2}, {QRect(5, 5, 1090, 190)}),
         {{a1, a2}, {b1, b2}}},
        {"a shape is no text",
         [] {
             QImage image = picture(400, 200, {});
             QPainter painter(&image);
             painter.setPen(QPen(QColor(20, 20, 20), 8));
             painter.drawEllipse(QPoint(200, 100), 70, 70);
             return image;
         }(),
         {}},
        {"a heading's large letters are text",
         picture(800, 200, {QRect(20, 20, 700, 120)}, {}),
         {{QRect(20, 20, 700, 120)}}},
        {"lines side by side without an overlap are read row by row",
         picture(1100, 200, {a1, QRect(700, 20, 300, 28), a2, QRect(700, 60, 300, 28)}),
         {{a1}, {QRect(700, 20, 300, 28)}, {a2}, {QRect(700, 60, 300, 28)}}},
    };
    for (const Case& c : cases) {
        const std::vector<Rect> blocks = Ocr::findTextBlocks(c.image);
        ASSERT_EQ(blocks.size(), c.blocks.size()) << c.what;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            for (const QRect& bar : c.blocks[i])
                EXPECT_TRUE(covers(blocks[i], bar)) << c.what << ": block " << i;
            EXPECT_GE(blocks[i].minX(), 0) << c.what;
            EXPECT_LE(blocks[i].maxX(), c.image.width()) << c.what;
            EXPECT_LE(blocks[i].maxY(), c.image.height()) << c.what;
        }
        // No block holds a bar of another.
        for (std::size_t i = 0; i < blocks.size(); ++i)
            for (std::size_t j = 0; j < c.blocks.size(); ++j) {
                if (i == j)
                    continue;
                for (const QRect& bar : c.blocks[j])
                    EXPECT_FALSE(covers(blocks[i], bar)) << c.what << ": block " << i;
            }
    }
}

TEST(TextBlocksTest, CellsSideBySideOnOneRowBecomeOneLine)
{
    const auto lineAt = [](std::string text, double x, double y) {
        return Ocr::Line{{Ocr::Word{std::move(text), {x, y, 100, 30}, 90, std::nullopt}}, {x, y, 100, 30}};
    };
    const std::vector<Ocr::Line> joined =
        Ocr::joinRows({lineAt("名称", 0, 0), lineAt("数量", 300, 2), lineAt("苹果", 0, 50),
                       lineAt("3", 300, 50), lineAt("下一行", 0, 100), lineAt("左边", 0, 150)});
    ASSERT_EQ(joined.size(), 4u);
    ASSERT_EQ(joined[0].words.size(), 2u);
    EXPECT_EQ(joined[0].words[1].text, "数量");
    EXPECT_EQ(joined[0].box, (Rect{0, 0, 400, 32}));
    EXPECT_EQ(joined[1].words.size(), 2u);
    EXPECT_EQ(joined[2].words.size(), 1u) << "a line under another stays a line of its own";
    EXPECT_EQ(joined[3].words.size(), 1u);
}

TEST(TextBlocksTest, TheReaderIsGivenTheBlocksOfThePreparedPicture)
{
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintLine(painter, QRect(10, 10, 100, 14), 10);
    paintLine(painter, QRect(200, 10, 60, 14), 10);
    painter.end();
    auto script = std::make_shared<Ocr::ScriptedTextReader::Script>();
    Ocr::ScriptedTextReader reader(script);
    const std::atomic<bool> go{false};
    Ocr::recognize(reader, image, 1, go);
    ASSERT_EQ(script->blocks.size(), 2u) << "far apart on one row";
    EXPECT_TRUE(covers(script->blocks[0], QRect(20, 20, 200, 28))) << "in the prepared picture's pixels (2x)";
    EXPECT_TRUE(covers(script->blocks[1], QRect(400, 20, 120, 28)));
}

} // namespace
