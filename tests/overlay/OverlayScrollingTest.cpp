#include "desktop/ScriptedDesktop.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/ScrollingMode.h"
#include "overlay/ScrollingView.h"
#include "support/Pixels.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

// A namespace of its own: the folder's files are compiled together, and the helpers' names are common.
namespace overlay_scrolling_test {

namespace B = ToolbarButtons;

constexpr int pageWidth = 120;

/// A tall page in which every row differs.
QImage tallPage(int height)
{
    QImage image(pageWidth, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < pageWidth; ++x)
            image.setPixel(x, y, qRgb(y % 256, (y / 256) * 9 % 256, (x * 2 + y / 3) % 256));
    return image;
}

QImage bar(int height, QRgb colour)
{
    QImage image(pageWidth, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

/// header + page rows [0, end) + footer, as the long image must be.
QImage expected(const ScriptedPage& page, int end)
{
    QImage image(pageWidth, page.header.height() + end + page.footer.height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QImage* from = &page.page;
        int row = y - page.header.height();
        if (y < page.header.height()) {
            from = &page.header;
            row = y;
        } else if (row >= end) {
            from = &page.footer;
            row -= end;
        }
        std::memcpy(image.scanLine(y), from->constScanLine(row), std::size_t(pageWidth) * 4);
    }
    return image;
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if ((x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff))
                return false;
    return true;
}

KeyPress key(int code, std::string chars = "", std::uint64_t flags = 0)
{
    return {code, flags, std::move(chars)};
}
KeyPress letter(std::string chars, std::uint64_t flags = 0)
{
    return key(0, std::move(chars), flags);
}

/// A capture over one 800 x 600 display with a selection over a scrolling page, and an
/// annotation made before the long capture (it never reaches the long image).
struct Scene {
    Scene()
    {
        page->page = tallPage(2000);
        page->header = bar(30, qRgb(20, 90, 200));
        page->footer = bar(20, qRgb(200, 120, 30));
        page->viewRows = 250;
        page->stepRows = 60;
        desktop.scrollPage = page;
        c.platform = &platform;
        c.desktop = &desktop;
        c.args.out = dir.filePath("out.png").toStdString();
        c.selection = Rect{100, 100, 300, 200};
        c.doc.add(RectShape{{120, 120, 100, 60}, Color::rgba(1, 0, 0, 1), 4});
    }

    std::optional<QImage> written() const
    {
        QFile file(QString::fromStdString(c.args.out));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QImage::fromData(file.readAll(), "PNG");
    }

    /// The user turns the wheel over the selection; the next frame is read.
    void wheel(int steps)
    {
        page->wheel(steps);
        c.scrollingFrame();
    }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
    ScriptedDesktop desktop;
    ScriptedOverlayPlatform platform;
    OverlayController c{OverlayArgs{},
                        std::make_shared<CanvasModel>(
                            Rect{0, 0, 800, 600},
                            std::vector<Shot>{{{0, 0, 800, 600}, Pixels::solid(800, 600, Qt::gray), 1}})};
};

struct OverlayScrollingTest : testing::Test, Scene {};

TEST_F(OverlayScrollingTest, LOpensTheSelectionAndShowsWhatToDo)
{
    EXPECT_TRUE(c.keyDown(letter("l")));
    ASSERT_TRUE(c.scrolling);
    EXPECT_TRUE(page->open);
    EXPECT_EQ(desktop.scrollingRegion, (Rect{100, 100, 300, 200}));
    EXPECT_EQ(c.hint, std::string(Scrolling::instructions));
    EXPECT_TRUE(c.doc.shapes.empty());
    EXPECT_EQ(c.scrolling->stitcher.height(), 300); // the first frame
}

TEST_F(OverlayScrollingTest, TheToolbarButtonStartsItToo)
{
    c.refresh();
    c.handleToolbar(B::LongCapture{});
    EXPECT_TRUE(c.scrolling);
}

TEST_F(OverlayScrollingTest, ReturnWritesTheWholeScrolledContentOnce)
{
    c.keyDown(letter("l"));
    for (int steps : {1, 1, 2, -1, -2, 3, 1})
        wheel(steps);
    const int end = page->offset + page->viewRows;
    EXPECT_TRUE(c.keyDown(key(KeyCode::returnKey)));
    EXPECT_EQ(c.exitCode, 0);
    EXPECT_TRUE(c.finished);
    const std::optional<QImage> image = written();
    ASSERT_TRUE(image);
    EXPECT_TRUE(samePixels(*image, expected(*page, end))) << image->width() << " x " << image->height();
}

TEST_F(OverlayScrollingTest, EscapeBringsBackTheFrozenSelectionAndItsAnnotations)
{
    c.keyDown(letter("l"));
    wheel(2);
    EXPECT_TRUE(c.keyDown(key(KeyCode::escape)));
    EXPECT_FALSE(c.scrolling);
    EXPECT_FALSE(page->open);
    EXPECT_EQ(c.selection, (Rect{100, 100, 300, 200}));
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    EXPECT_FALSE(c.hint);
    EXPECT_FALSE(c.finished);
    // As usual from here: Escape drops the selection, the next one cancels.
    c.keyDown(key(KeyCode::escape));
    EXPECT_FALSE(c.selection);
    c.keyDown(key(KeyCode::escape));
    EXPECT_EQ(c.exitCode, 10);
}

TEST_F(OverlayScrollingTest, SpaceScrollsToTheEndAndStopsThere)
{
    c.keyDown(letter("l"));
    EXPECT_TRUE(c.keyDown(letter(" ")));
    ASSERT_TRUE(c.scrolling->autoScrolling);
    int steps = 0;
    while (c.scrolling->autoScrolling && steps < 200) {
        c.autoScrollStep();
        ++steps;
    }
    EXPECT_FALSE(c.scrolling->autoScrolling);
    const int end = page->page.height();
    EXPECT_EQ(page->offset, end - page->viewRows);
    // Three steps without new rows mean the end; the steps before all moved the page.
    EXPECT_LE(page->wheelSteps, (end - page->viewRows) / page->stepRows + 1 + Scrolling::idleStepsAtEnd);
    EXPECT_EQ(c.scrolling->stitcher.height(), 30 + end + 20);
    c.finish();
    const std::optional<QImage> image = written();
    ASSERT_TRUE(image);
    EXPECT_TRUE(samePixels(*image, expected(*page, end)));
}

TEST_F(OverlayScrollingTest, SpaceAgainStopsTheAutomaticScrolling)
{
    c.keyDown(letter("l"));
    c.keyDown(letter(" "));
    c.autoScrollStep();
    c.keyDown(letter(" "));
    EXPECT_FALSE(c.scrolling->autoScrolling);
    const int offset = page->offset;
    c.scrollingFrame();
    EXPECT_EQ(page->offset, offset);
}

TEST_F(OverlayScrollingTest, ScrollingTooFarSaysSoUntilAFrameMatches)
{
    c.keyDown(letter("l"));
    wheel(1);
    wheel(10); // 600 rows at once: further than the view
    EXPECT_EQ(c.hint, std::string(Scrolling::tooFast));
    const int height = c.scrolling->stitcher.height();
    wheel(-8);
    EXPECT_EQ(c.hint, std::string(Scrolling::instructions));
    EXPECT_GT(c.scrolling->stitcher.height(), height);
}

TEST_F(OverlayScrollingTest, CopyAndSaveHandTheLongImageOver)
{
    struct Case {
        const char* what;
        KeyPress press;
        std::vector<QByteArray> ScriptedOverlayPlatform::*calls;
    };
    const Case cases[] = {
        {"Ctrl+C", letter("c", ModifierFlag::command), &ScriptedOverlayPlatform::copies},
        {"Ctrl+S", letter("s", ModifierFlag::command), &ScriptedOverlayPlatform::saves},
    };
    for (const Case& k : cases) {
        Scene fresh;
        fresh.c.keyDown(letter("l"));
        fresh.wheel(3);
        const int end = fresh.page->offset + fresh.page->viewRows;
        EXPECT_TRUE(fresh.c.keyDown(k.press)) << k.what;
        EXPECT_EQ(fresh.c.exitCode, 40) << k.what;
        const std::vector<QByteArray>& calls = fresh.platform.*(k.calls);
        ASSERT_EQ(calls.size(), 1u) << k.what;
        EXPECT_TRUE(samePixels(QImage::fromData(calls[0], "PNG"), expected(*fresh.page, end))) << k.what;
    }
}

TEST_F(OverlayScrollingTest, ToolsAndOtherKeysDoNothingMeanwhile)
{
    c.keyDown(letter("l"));
    c.refresh();
    const ToolKind tool = c.state.tool;
    EXPECT_FALSE(c.keyDown(letter("r")));
    EXPECT_FALSE(c.keyDown(letter("p")));
    EXPECT_FALSE(c.keyDown(letter("z", ModifierFlag::command)));
    c.keyDown(key(KeyCode::backspace));
    c.handleToolbar(B::Tool{ToolKind::arrow});
    c.handleToolbar(B::Pin{});
    EXPECT_EQ(c.state.tool, tool);
    EXPECT_TRUE(platform.pins.empty());
    EXPECT_TRUE(c.scrolling);
    // A drag over the selection draws nothing and moves nothing.
    c.mouseDown({200, 200});
    c.mouseDragged({260, 260});
    c.mouseUp({260, 260});
    EXPECT_EQ(c.selection, (Rect{100, 100, 300, 200}));
    EXPECT_TRUE(c.doc.shapes.empty());
    // The toolbar's ✓ finishes.
    c.handleToolbar(B::Done{});
    EXPECT_EQ(c.exitCode, 0);
}

TEST_F(OverlayScrollingTest, AWindowThatDoesNotScrollGivesTheSelection)
{
    page->stepRows = 0;
    c.keyDown(letter("l"));
    c.keyDown(letter(" "));
    for (int i = 0; i < 5 && c.scrolling->autoScrolling; ++i)
        c.autoScrollStep();
    EXPECT_FALSE(c.scrolling->autoScrolling);
    c.finish();
    const std::optional<QImage> image = written();
    ASSERT_TRUE(image);
    EXPECT_TRUE(samePixels(*image, page->view()));
}

TEST_F(OverlayScrollingTest, ReturnBeforeAnyFrameCouldBeReadGivesTheFrozenSelection)
{
    page->unreadable = true;
    c.keyDown(letter("l"));
    c.keyDown(key(KeyCode::returnKey));
    EXPECT_EQ(c.exitCode, 0);
    const std::optional<QImage> image = written();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(300, 200));
    // The frozen grey, without the annotation.
    EXPECT_EQ(image->pixelColor(20, 20), QColor(Qt::gray));
    EXPECT_EQ(image->pixelColor(150, 150), QColor(Qt::gray));
}

TEST_F(OverlayScrollingTest, WhereTheDesktopRefusesOnlyTheHintChanges)
{
    desktop.scrollPage.reset();
    EXPECT_TRUE(c.keyDown(letter("l")));
    EXPECT_FALSE(c.scrolling);
    EXPECT_EQ(c.hint, Scrolling::refusedHint({"这个桌面给不了足够快的画面"}));
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    c.selection.reset();
    c.desktop = &desktop;
    desktop.scrollPage = page;
    c.keyDown(letter("l"));
    EXPECT_FALSE(c.scrolling);
    EXPECT_EQ(c.hint, std::string(Scrolling::needsSelection));
}

TEST_F(OverlayScrollingTest, TheLongImageStopsAtItsLimit)
{
    page->page = tallPage(33000);
    page->viewRows = 2000;
    page->stepRows = 1500;
    c.keyDown(letter("l"));
    for (int i = 0; i < 30; ++i)
        wheel(1);
    EXPECT_EQ(c.hint, std::string(Scrolling::limitReached));
    c.finish();
    const std::optional<QImage> image = written();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height(), 32000);
    // The footer still ends it.
    EXPECT_EQ(image->pixel(5, 31990) & 0xffffff, page->footer.pixel(5, 5) & 0xffffff);
}

/// The whole display as its view paints it.
QImage painted(const OverlayController& c)
{
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    CanvasView::draw(painter, c, {0, 0}, {0, 0, 800, 600});
    return image;
}

TEST_F(OverlayScrollingTest, TheStripBesideTheSelectionShowsTheImageSoFar)
{
    c.keyDown(letter("l"));
    wheel(2);
    const std::optional<Rect> strip = ScrollingView::strip(c);
    ASSERT_TRUE(strip);
    // Right of the selection, where the display has room.
    EXPECT_EQ(strip->minX(), 408);
    EXPECT_EQ(strip->minY(), 100);
    const QImage image = painted(c);
    // The panel in the toolbar's colour, and in its preview the header's blue at the top and the
    // footer's orange at the bottom of the scaled image.
    const Rect preview =
        Scrolling::previewRect(*strip, c.scrolling->stitcher.width(), c.scrolling->stitcher.height());
    EXPECT_NEAR(qRed(image.pixel(int(strip->maxX()) - 3, int(strip->maxY()) - 12)), 33, 4);
    const QRgb top = image.pixel(int(preview.midX()), int(preview.minY()) + 1);
    EXPECT_LT(qRed(top), 60) << std::hex << top;
    EXPECT_GT(qBlue(top), 150) << std::hex << top;
    const QRgb bottom = image.pixel(int(preview.midX()), int(preview.maxY()) - 1);
    EXPECT_GT(qRed(bottom), 150) << std::hex << bottom;
    EXPECT_LT(qBlue(bottom), 80) << std::hex << bottom;
}

TEST_F(OverlayScrollingTest, TheButtonSaysWhatItDoesWhileThePointerRestsOnIt)
{
    c.refresh();
    Rect button;
    for (const ToolbarButton& b : c.toolbar->buttons)
        if (std::holds_alternative<B::LongCapture>(b.kind))
            button = b.rect;
    const Rect label = ScrollingView::tooltipArea(button, c.toolbar->frame);
    const QPoint probe(int(label.minX()) + 6, int(label.midY()));
    const QRgb without = painted(c).pixel(probe);
    c.mouseMoved({button.midX(), button.midY()});
    EXPECT_EQ(ScrollingView::tooltipButton(c, c.cursor), button);
    // The label's dark background under the toolbar, below the button.
    const QRgb with = painted(c).pixel(probe);
    EXPECT_LT(qRed(with), 40);
    EXPECT_LT(qRed(with), qRed(without) - 20);
    c.mouseMoved({button.midX(), button.maxY() + 60});
    EXPECT_FALSE(ScrollingView::tooltipButton(c, c.cursor));
    // And not while the long capture runs.
    c.keyDown(letter("l"));
    EXPECT_FALSE(ScrollingView::tooltipButton(c, {button.midX(), button.midY()}));
}

} // namespace overlay_scrolling_test
