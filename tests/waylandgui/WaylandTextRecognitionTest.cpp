// 识别文字 on a headless sway: the text of a region on the 1× output through W and the panel, and
// mirrowen-capture --ocr on the 2× output; the text is on the clipboard after the capture ends.
#include "WaylandCaptureFixture.h"
#include "overlay/RecognitionPanel.h"

#include <QFont>
#include <QPainter>

namespace {

const QString chatLine = QStringLiteral("今天晚上一起吃饭吗？");
const QString errorLine = QStringLiteral("Unable to connect to the server.");

class WaylandTextRecognitionTest : public WaylandCaptureFixture {
protected:
    /// Both outputs show the same two lines at 20 points, each at its own density.
    QImage background(size_t output) const override
    {
        const int scale = output == 0 ? 1 : 2;
        const QRect area = output == 0 ? firstOutput : secondOutput;
        QImage image(area.width() * scale, area.height() * scale, QImage::Format_RGB32);
        image.fill(QColor(60, 80, 110));
        QPainter painter(&image);
        painter.scale(scale, scale);
        painter.fillRect(QRect(40, 80, 560, 140), Qt::white);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(20);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(QPointF(60, 130), chatLine);
        painter.drawText(QPointF(60, 175), errorLine);
        return image;
    }

    std::string pasted() const { return session->tool("wl-paste", {"--no-newline"}).out; }

    const std::string expected = chatLine.toStdString() + "\n" + errorLine.toStdString();
};

TEST_F(WaylandTextRecognitionTest, TheTextOfARegionIsCopiedFromThePanel)
{
    auto capture = startCapture();
    const Rect selection{50, 95, 520, 110};
    ASSERT_TRUE(session->pointerDrag(QPoint(50, 95), QPoint(570, 205)));
    ASSERT_TRUE(session->key("w"));
    const Rect toolbar{selection.maxX() - 460, selection.maxY() + 8, 460, 84};
    const Rect panel = RecognitionPanel::frameFor(selection, toolbar, {0, 0, 1280, 800});
    const Rect button =
        RecognitionPanel::copyAndCloseFrame({panel.width, panel.height}).offsetBy(panel.x, panel.y);
    // The panel shows: its dark fill where the frozen picture is light.
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] { return screen(0).pixelColor(int(panel.minX() + 4), int(panel.maxY() - 4)).lightness() < 60; },
        30000))
        << "no panel";
    ASSERT_TRUE(session->pointerMove(int(button.midX()), int(button.midY())));
    // The panel is a surface of its own: sway tells it of the pointer a moment after the motion.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(pasted(), expected);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
}

TEST_F(WaylandTextRecognitionTest, TextCaptureOnTheDenseOutputCopiesOnReturn)
{
    extraArguments = {"--ocr"};
    auto capture = startCapture();
    ASSERT_TRUE(session->pointerDrag(QPoint(1280 + 50, 95), QPoint(1280 + 570, 205)));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture, 30000);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(pasted(), expected);
    EXPECT_TRUE(runtimeEmpty());
}

} // namespace
