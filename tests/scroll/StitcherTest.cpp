#include "scroll/Stitcher.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace Stitching;

constexpr int width = 160;

/// What a tall document looks like, row by row.
enum class Content {
    /// Every row different.
    unique,
    /// Lines of "words" on white, with blank rows between them and a wide blank margin on top.
    text,
    /// A background striped every 3 rows, with a short marker every 90 rows.
    stripes,
};

QImage document(int height, Content content)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0xffffffff;
            switch (content) {
            case Content::unique:
                pixel = qRgb(y % 251, (y / 251) * 7 % 256, (x * 3 + y) % 256);
                break;
            case Content::text: {
                const int line = y / 18;
                const int inLine = y % 18;
                const bool inked = y >= 120 && inLine >= 4 && inLine < 14 &&
                                   ((x / 9 + line * 5 + inLine * 3) % 7 != 0) && x > 6 && x < width - 6;
                if (inked)
                    pixel = qRgb((line * 37 + inLine * 11) % 200, (line * 53 + x) % 200, 60);
                break;
            }
            case Content::stripes:
                pixel = (y / 3) % 2 ? qRgb(230, 230, 240) : qRgb(210, 210, 225);
                if (y % 90 < 2 && x < 20 + (y / 90) % 100)
                    pixel = qRgb(200, 40, (y / 90) * 13 % 256);
                break;
            }
            row[x] = pixel;
        }
    }
    return image;
}

/// A bar that stays put at the top or bottom of the view.
QImage bar(int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(4, height / 3, 40, height / 3, QColor(20, 20, 20));
    return image;
}

/// What the view shows scrolled down by `offset` rows: the header, `band` rows of the document,
/// the footer; with `noise`, every colour byte off by up to that many levels.
QImage frame(const QImage& doc, int offset, int band, const QImage& header, const QImage& footer,
             int noise = 0, unsigned seed = 1, bool scrollbar = false)
{
    QImage image(width, header.height() + band + footer.height(), QImage::Format_RGB32);
    QPainter painter(&image);
    if (!header.isNull())
        painter.drawImage(0, 0, header);
    painter.drawImage(QPoint(0, header.height()), doc, QRect(0, offset, width, band));
    if (!footer.isNull())
        painter.drawImage(0, header.height() + band, footer);
    if (scrollbar) {
        // A trough along the right edge of the view with a thumb where the view is.
        painter.fillRect(width - 12, header.height(), 12, band, QColor(220, 220, 220));
        painter.fillRect(width - 10, header.height() + offset * band / doc.height(), 8, 30,
                         QColor(90, 90, 90));
    }
    painter.end();
    if (noise > 0) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> levels(-noise, noise);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb p = row[x];
                row[x] = qRgb(std::clamp(qRed(p) + levels(random), 0, 255),
                              std::clamp(qGreen(p) + levels(random), 0, 255),
                              std::clamp(qBlue(p) + levels(random), 0, 255));
            }
        }
    }
    return image;
}

/// The rows of the result that differ from expected (by more than `tolerance` in a byte).
std::vector<int> differingRows(const QImage& result, const QImage& expected, int tolerance = 0,
                               int columns = width)
{
    std::vector<int> rows;
    for (int y = 0; y < std::min(result.height(), expected.height()); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < columns; ++x)
            if (std::abs(qRed(a[x]) - qRed(b[x])) > tolerance ||
                std::abs(qGreen(a[x]) - qGreen(b[x])) > tolerance ||
                std::abs(qBlue(a[x]) - qBlue(b[x])) > tolerance) {
                rows.push_back(y);
                break;
            }
    }
    return rows;
}

/// header + document rows [0, end) + footer.
QImage expectedImage(const QImage& doc, int end, const QImage& header, const QImage& footer)
{
    QImage image(width, header.height() + end + footer.height(), QImage::Format_RGB32);
    QPainter painter(&image);
    if (!header.isNull())
        painter.drawImage(0, 0, header);
    painter.drawImage(QPoint(0, header.height()), doc, QRect(0, 0, width, end));
    if (!footer.isNull())
        painter.drawImage(0, header.height() + end, footer);
    return image;
}

std::string name(const Step& step)
{
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Steps::Started>)
                return "started";
            else if constexpr (std::is_same_v<S, Steps::Appended>)
                return "appended " + std::to_string(s.rows);
            else if constexpr (std::is_same_v<S, Steps::Unchanged>)
                return "unchanged";
            else if constexpr (std::is_same_v<S, Steps::Revisited>)
                return "revisited";
            else if constexpr (std::is_same_v<S, Steps::NoMatch>)
                return "no match";
            else
                return "full " + std::to_string(s.rows);
        },
        step);
}

struct Case {
    const char* what;
    Content content;
    int band;
    int headerRows;
    int footerRows;
    /// How far the view is scrolled in each frame, in order.
    std::vector<int> offsets;
    /// The document rows the result must hold (it starts at row 0).
    int expectedEnd;
    /// The steps in order, where the case is about them.
    std::vector<std::string> steps = {};
    int noise = 0;
    /// A scrollbar at the right edge of the view, whose thumb moves with it.
    bool scrollbar = false;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class StitchCases : public ::testing::TestWithParam<Case> {};

TEST_P(StitchCases, ResultIsTheScrolledOverRowsOnce)
{
    const Case& c = GetParam();
    const QImage doc = document(3000, c.content);
    const QImage header = c.headerRows ? bar(c.headerRows, qRgb(40, 90, 200)) : QImage();
    const QImage footer = c.footerRows ? bar(c.footerRows, qRgb(200, 120, 40)) : QImage();
    Stitcher stitcher;
    std::vector<std::string> steps;
    unsigned seed = 1;
    for (int offset : c.offsets) {
        const QImage shown = frame(doc, offset, c.band, header, footer, c.noise, seed++, c.scrollbar);
        steps.push_back(name(stitcher.add(FrameView::of(shown))));
    }
    if (!c.steps.empty()) {
        EXPECT_EQ(steps, c.steps);
    }
    const QImage result = stitcher.result();
    const QImage expected = expectedImage(doc, c.expectedEnd, header, footer);
    ASSERT_EQ(result.height(), expected.height());
    ASSERT_EQ(result.width(), width);
    // Where the scrollbar was, the long image has whatever the frames had there.
    const std::vector<int> wrong = differingRows(result, expected, c.noise, c.scrollbar ? width - 12 : width);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows differ, the first " << wrong.front();
}

INSTANTIATE_TEST_SUITE_P(
    Stitcher, StitchCases,
    ::testing::Values(
        Case{"steady",
             Content::unique,
             200,
             0,
             0,
             {0, 37, 74, 111, 148},
             348,
             {"started", "appended 37", "appended 37", "appended 37", "appended 37"}},
        Case{"one row and big steps", Content::unique, 200, 0, 0, {0, 1, 2, 140, 290, 299}, 499},
        Case{"fixed header and footer", Content::unique, 180, 40, 30, {0, 50, 100, 160, 161}, 341},
        Case{"header only", Content::text, 200, 48, 0, {0, 30, 60, 90, 180}, 380},
        Case{"footer only", Content::text, 200, 0, 24, {0, 45, 90, 135}, 335},
        Case{"back and forth adds nothing twice",
             Content::unique,
             200,
             0,
             0,
             {0, 100, 200, 120, 40, 160, 300},
             500,
             {"started", "appended 100", "appended 100", "revisited", "revisited", "revisited",
              "appended 100"}},
        Case{"too far in one step is left out until a frame matches",
             Content::unique,
             200,
             0,
             0,
             {0, 100, 420, 420, 250},
             450,
             {"started", "appended 100", "no match", "no match", "appended 150"}},
        Case{"end of content repeats the last frame",
             Content::text,
             200,
             0,
             0,
             {0, 60, 120, 120, 120},
             320,
             {"started", "appended 60", "appended 60", "unchanged", "unchanged"}},
        Case{"a view that does not scroll gives the view",
             Content::unique,
             200,
             30,
             20,
             {0, 0, 0},
             200,
             {"started", "unchanged", "unchanged"}},
        Case{
            "blank margin on top, text below", Content::text, 150, 0, 0, {0, 20, 40, 80, 130, 200, 260}, 410},
        Case{"stripes with sparse markers", Content::stripes, 200, 0, 0, {0, 30, 60, 95, 130, 170}, 370},
        Case{"stripes under a header", Content::stripes, 200, 36, 0, {0, 25, 50, 75}, 275},
        Case{"noise of a few levels", Content::unique, 200, 0, 0, {0, 40, 80, 120, 80, 160}, 360, {}, 3},
        Case{"noise on text", Content::text, 200, 0, 0, {0, 50, 100, 150, 200}, 400, {}, 2},
        Case{"a scrollbar whose thumb moves",
             Content::unique,
             200,
             0,
             0,
             {0, 40, 80, 30, 120, 160},
             360,
             {},
             0,
             true},
        Case{"a scrollbar between a header and a footer",
             Content::text,
             180,
             30,
             20,
             {0, 45, 90, 135},
             315,
             {},
             0,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string label = info.param.what;
        for (char& ch : label)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return label;
    });

TEST(StitcherTest, AFrameOfOtherContentMatchesNowhere)
{
    const QImage doc = document(2000, Content::unique);
    const QImage other = document(2000, Content::stripes);
    Stitcher stitcher;
    stitcher.add(FrameView::of(frame(doc, 0, 200, {}, {})));
    stitcher.add(FrameView::of(frame(doc, 50, 200, {}, {})));
    EXPECT_EQ(stitcher.add(FrameView::of(frame(other, 300, 200, {}, {}))), Step(Steps::NoMatch{}));
    EXPECT_EQ(stitcher.height(), 250);
    // The content coming back where it was is placed again.
    EXPECT_EQ(stitcher.add(FrameView::of(frame(doc, 90, 200, {}, {}))), Step(Steps::Appended{40}));
}

TEST(StitcherTest, StopsGrowingAtItsLimits)
{
    const QImage doc = document(3000, Content::unique);
    const QImage header = bar(20, qRgb(10, 200, 10));
    const QImage footer = bar(10, qRgb(200, 10, 10));
    struct Limit {
        Limits limits;
        int height;
    };
    const Limit limits[] = {
        {{500, std::size_t(400) << 20}, 500},
        // 600 rows of 160 pixels of 4 bytes.
        {{32000, std::size_t(600) * width * 4}, 600},
    };
    for (const Limit& l : limits) {
        Stitcher stitcher(l.limits);
        std::vector<Step> steps;
        for (int offset = 0; offset < 1200; offset += 90)
            steps.push_back(stitcher.add(FrameView::of(frame(doc, offset, 170, header, footer))));
        EXPECT_TRUE(stitcher.full());
        EXPECT_EQ(stitcher.height(), l.height);
        EXPECT_EQ(steps.back(), Step(Steps::Full{0}));
        const QImage result = stitcher.result();
        ASSERT_EQ(result.height(), l.height);
        // What was stitched is still right, the footer last.
        const QImage expected = expectedImage(doc, l.height - 30, header, footer);
        EXPECT_TRUE(differingRows(result, expected).empty());
    }
}

TEST(StitcherTest, KeepsOnlyTheImageAndItsRowsInMemory)
{
    // A frame's pixels are copied once; the views share them.
    const QImage doc = document(3000, Content::unique);
    Stitcher stitcher;
    stitcher.add(FrameView::of(frame(doc, 0, 200, {}, {})));
    stitcher.add(FrameView::of(frame(doc, 60, 200, {}, {})));
    const QImage view = stitcher.contentView();
    EXPECT_EQ(view.height(), 260);
    EXPECT_EQ(view.pixel(5, 259), doc.pixel(5, 259));
    const uchar* before = view.constBits();
    const QImage result = stitcher.result();
    EXPECT_EQ(result.constBits(), before);
    EXPECT_EQ(stitcher.height(), 0);
}

} // namespace
