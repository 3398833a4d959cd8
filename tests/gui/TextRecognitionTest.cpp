// 识别文字 on a real X server, driven with xdotool as a person would: W over a window's text, the
// panel's buttons, what is on the clipboard after the overlay has gone, and Escape during a long
// reading.
#include "overlay/RecognitionPanel.h"
#include "support/XSession.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

/// A frozen screen with a window of known text, and a window full of text for a long reading.
const QString chatLine = QStringLiteral("今天晚上一起吃饭吗？");
const QString errorLine = QStringLiteral("Unable to connect to the server.");
const Rect textWindow{200, 150, 700, 200};

QImage frozenScreen()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(70, 90, 120));
    QPainter painter(&image);
    painter.fillRect(QRectF(textWindow.x, textWindow.y, textWindow.width, textWindow.height), Qt::white);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QPointF(230, 210), chatLine);
    painter.drawText(QPointF(230, 250), errorLine);
    // Below: a page of text, which takes the engine seconds to read as a whole screen.
    painter.fillRect(QRect(100, 420, 1720, 640), QColor(250, 250, 248));
    font.setPixelSize(14);
    painter.setFont(font);
    for (int y = 440; y < 1050; y += 18)
        painter.drawText(QPointF(110, y),
                         QStringLiteral("会议纪要：讨论了下一季度的预算分配，市场部希望增加线上推广的投入，"
                                        "技术部提出先完成系统迁移。The release is planned for March."));
    return image;
}

class TextRecognitionTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new XSession({});
        frozenDir = new QTemporaryDir;
        frozenScreen().save(frozenDir->filePath("frozen.png"));
    }
    static void TearDownTestSuite()
    {
        delete session;
        delete frozenDir;
        session = nullptr;
        frozenDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok()) << "no X session";
        // The clipboard of one case reaches no other.
        session->tool("sh", {"-c", "xclip -selection clipboard -i /dev/null >/dev/null 2>&1"});
        session->xdotool({"mousemove", "960", "100"});
    }

    std::unique_ptr<BackgroundProcess> startCapture()
    {
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_SHOT_BIN,
            std::vector<std::string>{"--out", outDir.filePath("out.png").toStdString(), "--canvas",
                                     "0,0,1920,1080", "--shot",
                                     "0,0,1920,1080=" + frozenDir->filePath("frozen.png").toStdString()},
            session->options());
        EXPECT_TRUE(
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
        EXPECT_TRUE(session->waitForPixel(
            1500, 100, [](const QColor& c) { return c.blue() > 30; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
        return capture;
    }

    static void drag(const Rect& r)
    {
        session->xdotool(
            {"mousemove", std::to_string(int(r.minX())), std::to_string(int(r.minY())), "mousedown", "1"});
        session->xdotool({"mousemove", std::to_string(int(r.midX())), std::to_string(int(r.midY()))});
        session->xdotool({"mousemove", std::to_string(int(r.maxX())), std::to_string(int(r.maxY()))});
        session->xdotool({"mouseup", "1"});
    }

    /// Where the panel of a selection goes on this display (the toolbar below the selection).
    static Rect panelFrame(const Rect& selection)
    {
        const Rect toolbar{selection.maxX() - 460, selection.maxY() + 8, 460, 84};
        return RecognitionPanel::frameFor(selection, toolbar, {0, 0, 1920, 1080});
    }

    /// Waits until the panel is on screen: its dark fill where the frozen screen is light.
    static bool panelShown(const Rect& frame)
    {
        return session->waitForPixel(
            int(frame.minX() + 4), int(frame.maxY() - 4), [](const QColor& c) { return c.lightness() < 60; },
            30000);
    }

    static void click(const Rect& panel, const Rect& button)
    {
        const Rect onScreen = button.offsetBy(panel.x, panel.y);
        // The buttons are painted a moment after the panel's fill (slowly under the sanitizers).
        EXPECT_TRUE(session->waitForPixel(
            int(onScreen.minX() + 5), int(onScreen.midY()),
            [](const QColor& c) { return c.lightness() > 35; }, 15000))
            << "the button never showed";
        session->xdotool({"mousemove", std::to_string(int(onScreen.midX())),
                          std::to_string(int(onScreen.midY())), "click", "1"});
    }

    static std::string clipboardText()
    {
        return session->tool("xclip", {"-selection", "clipboard", "-o"}).out;
    }

    static inline XSession* session = nullptr;
    static inline QTemporaryDir* frozenDir = nullptr;
    QTemporaryDir outDir;
};

const Rect textSelection{210, 170, 660, 110};

TEST_F(TextRecognitionTest, CopyAndCloseLeavesTheWindowsTextOnTheClipboard)
{
    auto capture = startCapture();
    drag(textSelection);
    session->xdotool({"key", "w"});
    const Rect panel = panelFrame(textSelection);
    ASSERT_TRUE(panelShown(panel)) << "no panel";
    click(panel, RecognitionPanel::copyAndCloseFrame({panel.width, panel.height}));
    const ProcessResult result = capture->wait(15000);
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 40) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string expected = chatLine.toStdString() + "\n" + errorLine.toStdString();
    EXPECT_EQ(result.out, expected + "\n");
    // The copy outlives the overlay: a detached holder serves it.
    EXPECT_EQ(clipboardText(), expected);
    EXPECT_FALSE(QFile::exists(outDir.filePath("out.png")));
}

TEST_F(TextRecognitionTest, CopyKeepsTheCaptureGoingAndReturnStillWritesTheImage)
{
    auto capture = startCapture();
    drag(textSelection);
    // The toolbar's button, after the tools and 长截图.
    const Rect toolbar{textSelection.maxX() - 460, textSelection.maxY() + 8, 460, 84};
    session->xdotool({"mousemove", std::to_string(int(toolbar.x + 346 + 14)),
                      std::to_string(int(toolbar.y + 24)), "click", "1"});
    const Rect panel = panelFrame(textSelection);
    ASSERT_TRUE(panelShown(panel)) << "no panel";
    click(panel, RecognitionPanel::copyFrame({panel.width, panel.height}));
    EXPECT_TRUE(XSession::waitFor(
        [&] { return clipboardText().find("Unable to connect") != std::string::npos; }, 10000));
    EXPECT_TRUE(capture->running());
    session->xdotool({"mousemove", "960", "100", "key", "Return"});
    const ProcessResult result = capture->wait(15000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(QImage(outDir.filePath("out.png")).size() == QSize(660, 110));
    EXPECT_NE(clipboardText().find(errorLine.toStdString()), std::string::npos);
}

TEST_F(TextRecognitionTest, EscapeStopsALongReadingAndTheNextOneReadsItsOwnSelection)
{
    auto capture = startCapture();
    // No selection: the whole display, a page of text.
    session->xdotool({"key", "w"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->xdotool({"key", "Escape"});
    drag(textSelection);
    session->xdotool({"key", "w"});
    const Rect panel = panelFrame(textSelection);
    ASSERT_TRUE(panelShown(panel)) << "no panel after the stopped reading";
    click(panel, RecognitionPanel::copyAndCloseFrame({panel.width, panel.height}));
    const ProcessResult result = capture->wait(15000);
    EXPECT_EQ(result.exitCode, 40) << result.err;
    EXPECT_EQ(clipboardText(), chatLine.toStdString() + "\n" + errorLine.toStdString());
}

} // namespace
