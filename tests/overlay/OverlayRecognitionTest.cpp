#include "desktop/ScriptedDesktop.h"
#include "ocr/ScriptedTextReader.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "overlay/RecognitionPanel.h"
#include "support/Pixels.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>

#include <gtest/gtest.h>
#include <memory>

namespace {

namespace B = ToolbarButtons;

Ocr::Lines twoLines()
{
    return Ocr::Lines{
        {{{{"今天", {0, 0, 80, 40}, 95, std::nullopt}, {"吃饭", {80, 0, 80, 40}, 95, std::nullopt}},
          {0, 0, 160, 40}},
         {{{"Hello", {0, 50, 100, 40}, 95, std::nullopt}, {"world", {110, 50, 100, 40}, 95, std::nullopt}},
          {0, 50, 210, 40}}}};
}

struct OverlayRecognitionTest : testing::Test {
    OverlayRecognitionTest()
    {
        c.platform = &platform;
        c.args.out = dir.filePath("out.png").toStdString();
        c.args.report = dir.filePath("report").toStdString();
        c.textReaders = [script = script] { return std::make_unique<Ocr::ScriptedTextReader>(script); };
        script->answer = twoLines();
        c.selection = Rect{100, 100, 200, 60};
    }
    ~OverlayRecognitionTest() override { c.views.clear(); }

    /// Runs the event loop until `done` holds (the outcome arrives through it); false after 5 s.
    static bool until(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    bool reading() const { return c.recognition && c.recognition->current; }
    RecognitionPanel* panel() const
    {
        return c.recognition ? static_cast<RecognitionPanel*>(c.recognition->panel.data()) : nullptr;
    }
    /// A view over the one display, as the overlay has; the panel opens in it.
    void addView()
    {
        view = std::make_unique<CanvasView>(&c, Point{0, 0});
        view->resize(800, 600);
        c.views = {view.get()};
    }

    QTemporaryDir dir;
    ScriptedOverlayPlatform platform;
    std::shared_ptr<Ocr::ScriptedTextReader::Script> script =
        std::make_shared<Ocr::ScriptedTextReader::Script>();
    OverlayController c{
        OverlayArgs{},
        std::make_shared<CanvasModel>(
            Rect{0, 0, 800, 600},
            std::vector<Shot>{{{0, 0, 800, 600}, Pixels::solid(800, 600, QColor(250, 250, 250)), 1}})};
    std::unique_ptr<CanvasView> view;
};

TEST_F(OverlayRecognitionTest, TheKeyAndTheButtonReadTheSelectionAsOnScreenWithoutAnnotations)
{
    // A thick red frame over the selection's middle: an annotation, not part of the text.
    c.doc.add(RectShape{{150, 110, 100, 40}, ToolState::palette()[0], 8});
    for (const bool byKey : {true, false}) {
        if (byKey)
            EXPECT_TRUE(c.keyDown({0, 0, "w"}));
        else
            c.handleToolbar(B::Recognize{});
        EXPECT_EQ(c.hint, "正在识别文字…");
        ASSERT_TRUE(until([&] { return !reading(); }));
        EXPECT_EQ(c.hint, std::nullopt);
    }
    ASSERT_EQ(script->sizes.size(), 2u);
    // 200 x 60 points at one pixel a point, read at two.
    EXPECT_EQ(script->sizes[0], QSize(400, 120));
    // The frame's left edge (canvas x 150, y 110 ... 150) is not in what was read.
    EXPECT_GT(qGray(script->last.pixel(100, 40)), 235);
    EXPECT_FALSE(c.finished) << "reading ends nothing";
}

TEST_F(OverlayRecognitionTest, ThePanelShowsTheTextAndItsButtonsCopy)
{
    addView();
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    EXPECT_EQ(panel()->editor()->toPlainText(), QStringLiteral("今天吃饭\nHello world"));
    EXPECT_EQ(panel()->parentWidget(), view.get());
    // Beside the selection, below the toolbar.
    ASSERT_TRUE(c.toolbar);
    EXPECT_GE(panel()->y(), c.toolbar->frame.maxY());

    // 复制: the selected part, the capture goes on.
    QTextCursor cursor = panel()->editor()->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    panel()->editor()->setTextCursor(cursor);
    panel()->copyButton()->click();
    EXPECT_EQ(platform.texts, (std::vector<std::string>{"吃饭\nHel"}));
    EXPECT_FALSE(c.finished);

    // Edited, then 复制并关闭: all of it, 40, on standard output too, and the notification's line.
    panel()->editor()->setPlainText(QStringLiteral("今天吃饭吧\nHello world"));
    panel()->editor()->moveCursor(QTextCursor::End);
    panel()->copyAndCloseButton()->click();
    EXPECT_EQ(platform.texts.back(), "今天吃饭吧\nHello world");
    EXPECT_TRUE(c.finished);
    EXPECT_EQ(c.exitCode, 40);
    QFile report(QString::fromStdString(c.args.report));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll().toStdString(), "text-copied\t今天吃饭吧\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.args.out)));
}

TEST_F(OverlayRecognitionTest, EscapeTypedInThePanelsTextClosesIt)
{
    addView();
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    QPointer<QWidget> closing = panel();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(panel()->editor(), &escape);
    EXPECT_EQ(panel(), nullptr);
    // Deleted once its own handler has returned.
    EXPECT_TRUE(until([&] { return closing.isNull(); }));
    EXPECT_TRUE(c.selection);
    EXPECT_FALSE(c.finished);
}

TEST_F(OverlayRecognitionTest, ThePanelClosesWhenTheSelectionChanges)
{
    addView();
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    c.state.tool = ToolKind::rect;
    c.refresh();
    EXPECT_NE(panel(), nullptr) << "a change of tool leaves it";
    c.selection = Rect{100, 100, 250, 60};
    c.refresh();
    EXPECT_EQ(panel(), nullptr) << "a resized selection has text of its own";
}

TEST_F(OverlayRecognitionTest, NothingFoundSaysSoAndEscapeClosesThePanelBeforeTheSelection)
{
    addView();
    script->answer = Ocr::Lines{};
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    EXPECT_FALSE(panel()->copyButton()->isEnabled());
    EXPECT_FALSE(panel()->copyAndCloseButton()->isEnabled());
    EXPECT_TRUE(panel()->editor()->isHidden());
    EXPECT_TRUE(c.keyDown({KeyCode::escape, 0, ""}));
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(c.selection) << "the first Escape closes the panel only";
    EXPECT_TRUE(c.keyDown({KeyCode::escape, 0, ""}));
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.finished);
}

TEST_F(OverlayRecognitionTest, EscapeStopsALongReadingWithoutWaitingForIt)
{
    addView();
    script->untilStopped = true;
    c.recognizeText();
    EXPECT_TRUE(reading());
    ASSERT_TRUE(until([&] {
        const std::lock_guard lock(script->mutex);
        return !script->sizes.empty();
    })) << "the reader never started";
    EXPECT_TRUE(c.keyDown({KeyCode::escape, 0, ""}));
    EXPECT_FALSE(reading());
    EXPECT_EQ(c.hint, std::nullopt);
    EXPECT_TRUE(c.selection) << "the Escape stopped the reading only";
    ASSERT_TRUE(until([&] { return c.recognition->stopping.empty(); })) << "the stopped thread was collected";
    EXPECT_EQ(script->stopped, 1) << "the reader itself was told to stop";
    EXPECT_EQ(panel(), nullptr) << "a stopped reading shows nothing";

    // A reading stopped while the next one runs: only the running one's text is shown.
    c.recognizeText();
    c.keyDown({KeyCode::escape, 0, ""});
    script->untilStopped = false;
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    EXPECT_EQ(panel()->editor()->toPlainText(), QStringLiteral("今天吃饭\nHello world"));
}

TEST_F(OverlayRecognitionTest, ATextCaptureEndsWithItsTextOnReturn)
{
    c.args.finishWithText = true;
    c.finish();
    EXPECT_EQ(c.hint, "正在识别文字…");
    ASSERT_TRUE(until([&] { return c.finished; }));
    EXPECT_EQ(c.exitCode, 40);
    EXPECT_EQ(platform.texts, (std::vector<std::string>{"今天吃饭\nHello world"}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.args.out))) << "no image is written";
}

TEST_F(OverlayRecognitionTest, ATextCaptureWithoutTextOrWithAFailedEngineGoesOn)
{
    c.args.finishWithText = true;
    script->answer = Ocr::Lines{};
    c.finish();
    ASSERT_TRUE(until([&] { return !reading(); }));
    EXPECT_FALSE(c.finished);
    EXPECT_TRUE(platform.texts.empty());

    script->answer = Ocr::Failed{"识字模型 HanS 载入失败"};
    c.keyDown({0, 0, "w"});
    ASSERT_TRUE(until([&] { return !reading(); }));
    EXPECT_EQ(c.hint, "识别文字没成功：识字模型 HanS 载入失败");
    EXPECT_FALSE(c.finished);
}

TEST_F(OverlayRecognitionTest, AFailedCopyKeepsTheCaptureAndSaysSo)
{
    addView();
    platform.textFailure = "找不到 xclip";
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    panel()->copyAndCloseButton()->click();
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.hint, "复制文字没成功：找不到 xclip");
}

TEST_F(OverlayRecognitionTest, WithoutAnEngineTheHintSaysSo)
{
    c.textReaders = nullptr;
    c.recognizeText();
    EXPECT_EQ(c.hint, "这里不能识别文字");
    EXPECT_FALSE(reading());
}

TEST(RecognitionPanelTest, ThePanelGoesWhereTheToolbarsRulesFindRoom)
{
    const Rect display{0, 0, 1440, 900};
    struct Case {
        const char* what;
        Rect selection;
        std::optional<Rect> toolbar;
        Rect expected;
    };
    const Case cases[] = {
        {"below the toolbar, right-aligned, as wide as the selection",
         {100, 100, 400, 200},
         Rect{40, 308, 460, 84},
         {100, 400, 400, 200}},
        {"narrow selection: the least width",
         {300, 100, 100, 50},
         Rect{0, 158, 460, 84},
         {80, 250, 320, 200}},
        {"wide selection: the most width, 6 points inside the display",
         {0, 0, 1440, 300},
         std::nullopt,
         {874, 308, 560, 200}},
        {"no room below: inside along the bottom, above a toolbar inside",
         {100, 100, 600, 700},
         Rect{240, 708, 460, 84},
         {140, 500, 560, 200}},
        {"a low selection: above it", {100, 760, 600, 80}, Rect{240, 668, 460, 84}, {140, 460, 560, 200}},
        {"pushed inside the display's left edge", {0, 100, 200, 100}, std::nullopt, {6, 208, 320, 200}},
        {"a selection given by its far corner",
         {500, 300, -400, -200},
         Rect{40, 308, 460, 84},
         {100, 400, 400, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecognitionPanel::frameFor(c.selection, c.toolbar, display), c.expected) << c.what;
}

TEST_F(OverlayRecognitionTest, ALongCaptureClosesThePanelOfTheFrozenSelection)
{
    addView();
    auto page = std::make_shared<ScriptedPage>();
    page->page = Pixels::solid(200, 400, QColor(240, 240, 240));
    page->viewRows = 60;
    ScriptedDesktop desktop;
    desktop.scrollPage = page;
    c.desktop = &desktop;
    c.recognizeText();
    ASSERT_TRUE(until([&] { return panel() != nullptr; }));
    const QPointer<QWidget> shown = panel();
    EXPECT_TRUE(c.keyDown({0, 0, "l"}));
    ASSERT_TRUE(c.scrolling);
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(!shown || !shown->isVisible());
    c.stopScrolling();
}

} // namespace
