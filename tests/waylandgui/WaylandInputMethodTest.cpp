// Chinese typed through a real input method on a real Wayland session (headless sway, a 1× and a
// 2× output): fcitx5 with pinyin, reached as sway users of Qt programs reach it, through its Qt 6
// front end over D-Bus (QT_IM_MODULE=fcitx), into the overlay's text fields on the 2× output. What
// pinyin commits must come out exactly as the same text typed with pinyin off.
#include "WaylandCaptureFixture.h"
#include "support/FcitxSession.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

/// The selection on the 2× output, in layout points.
const QRect textSelection(QPoint(1320, 40), QPoint(1919, 339));
/// Presses that open a field in it: the first field covers (1400, 96)-(1640, 130), the second
/// one the same 100 points lower.
const QPoint firstPress(1400, 100);
const QPoint secondPress(1400, 200);
/// The export's region around the first text, in its device pixels: the text starts at
/// (160, 120); the second one starts 200 pixels lower.
const QRect aroundText(140, 100, 300, 90);
constexpr int betweenTexts = 200;

class WaylandInputMethodTest : public WaylandCaptureFixture {
protected:
    /// Plain colours: the same text at two places comes out the same pixel for pixel.
    QImage background(size_t output) const override
    {
        QImage picture(output == 0 ? QSize(1280, 800) : QSize(1600, 1000), QImage::Format_RGB32);
        picture.fill(output == 0 ? QColor("#c04020") : QColor("#2060a0"));
        return picture;
    }

    void SetUp() override
    {
        WaylandCaptureFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fcitx = std::make_unique<FcitxSession>(*session);
        ASSERT_TRUE(fcitx->ok()) << "fcitx5 never answered on its session bus";
    }

    void TearDown() override
    {
        const int pid = fcitx ? fcitx->pid() : -1;
        fcitx.reset();
        if (pid > 0) {
            EXPECT_TRUE(processGone(pid)) << "fcitx5 outlived its test";
        }
    }

    /// A point of the field opened by press that no text of these tests reaches: its dark
    /// background while it is open, the frozen pixel once it is gone. The output that holds the
    /// keyboard redraws itself: no focus is moved.
    QColor inField(QPoint press) const
    {
        return session->screenshot(WaylandSession::outputName(1))
            .pixelColor((press + QPoint(220, 13) - secondOutput.topLeft()) * 2);
    }
    bool fieldOpen(QPoint press) const
    {
        const QColor c = inField(press);
        return c.red() < 60 && c.green() < 60 && c.blue() < 60;
    }

    /// The share of light pixels (the candidate window's background) in a band under the field
    /// opened by press, where the frozen pixels are never light.
    double candidatePanelShare(QPoint press) const
    {
        const QImage shot = session->screenshot(WaylandSession::outputName(1));
        const QRect band((press + QPoint(80, 32) - secondOutput.topLeft()) * 2,
                         (press + QPoint(220, 50) - secondOutput.topLeft()) * 2);
        int light = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                light += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            }
        return double(light) / (band.width() * band.height());
    }

    /// Starts a capture that types through fcitx5, selects and picks the text tool.
    std::unique_ptr<BackgroundProcess> startTextCapture()
    {
        ProcessOptions options = fcitx->inputMethodEnvironment();
        // The capture's frozen pictures go to a runtime folder of the case's own, as always.
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        auto capture = startCapture(options);
        EXPECT_TRUE(
            session->pointerDrag(textSelection.topLeft(), textSelection.bottomRight() + QPoint(1, 1), 16));
        EXPECT_TRUE(session->key("t"));
        return capture;
    }

    /// Presses where a text goes and waits until its field shows.
    void openField(QPoint press)
    {
        ASSERT_TRUE(session->pointerMove(press.x(), press.y()));
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
        ASSERT_TRUE(WaylandSession::waitFor([&] { return fieldOpen(press); }, 10000)) << "no text field";
        // The loupe follows the pointer: both go where they cover nothing these tests look at.
        session->pointerMove(parking.x(), parking.y());
    }

    /// Return commits the text and closes the field.
    void commit(QPoint press)
    {
        ASSERT_TRUE(session->key("Return"));
        const QColor frozen = frozenAt(press + QPoint(220, 13));
        ASSERT_TRUE(WaylandSession::waitFor([&] { return inField(press) == frozen; }, 10000))
            << "Return did not close the field";
    }

    /// Return exports: the export, or nothing (a failure reported).
    std::optional<QImage> finishCapture(BackgroundProcess& capture)
    {
        session->key("Return");
        const ProcessResult r = waitOrStop(capture);
        if (r.exitCode != 0) {
            ADD_FAILURE() << "the capture ended with " << r.exitCode << ": " << r.err;
            return std::nullopt;
        }
        return QImage(QString::fromStdString(outPath())).convertToFormat(QImage::Format_RGB32);
    }

    /// Waits until the field has fcitx5's focus with the input method in this state (1 off, 2 on).
    bool waitForInputMethod(int state, const std::string& name) const
    {
        return WaylandSession::waitFor(
            [&] { return fcitx->state() == state && fcitx->inputMethod() == name; }, 10000);
    }

    /// The export's pixels that are not the frozen background in a region of the file.
    static int textPixels(const QImage& exported, const QRect& region)
    {
        const QColor plain("#2060a0");
        int count = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                count += exported.pixelColor(x, y) != plain;
        return count;
    }

    std::unique_ptr<FcitxSession> fcitx;
};

// Both texts in one capture: 你好 from pinyin in the first field, then typed as characters with
// pinyin switched off in the second.
TEST_F(WaylandInputMethodTest, PinyinsFirstCandidateIsExportedAsTypedDirectly)
{
    auto capture = startTextCapture();
    ASSERT_NO_FATAL_FAILURE(openField(firstPress));
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    fcitx->remote({"-o"});
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "fcitx5 did not switch the field to pinyin";
    ASSERT_EQ(candidatePanelShare(firstPress), 0.0)
        << "something light lies under the field before any typing";
    ASSERT_TRUE(session->type("nihao"));
    // fcitx5 has no window of its own here: the Qt front end draws the candidates in a popup of the
    // overlay's window, under the field.
    EXPECT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare(firstPress) > 0.5; }, 5000))
        << "no candidate window for nihao under the field";
    ASSERT_TRUE(session->key("space")); // the first candidate, 你好
    EXPECT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare(firstPress) == 0.0; }, 5000))
        << "space did not take a candidate";
    ASSERT_NO_FATAL_FAILURE(commit(firstPress));

    // With pinyin off, the characters pass fcitx5 as they are.
    ASSERT_NO_FATAL_FAILURE(openField(secondPress));
    fcitx->remote({"-c"});
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "fcitx5 did not switch pinyin off";
    ASSERT_TRUE(session->type("你好"));
    ASSERT_NO_FATAL_FAILURE(commit(secondPress));
    const std::optional<QImage> exported = finishCapture(*capture);
    ASSERT_TRUE(exported);

    ASSERT_EQ(exported->size(), textSelection.size() * 2);
    const QRect typedText = aroundText.translated(0, betweenTexts);
    EXPECT_GT(textPixels(*exported, typedText), 400) << "typed directly, 你好 left no text";
    int differing = 0;
    QString firstDifference;
    for (int y = aroundText.top(); y <= aroundText.bottom(); ++y)
        for (int x = aroundText.left(); x <= aroundText.right(); ++x)
            if (exported->pixel(x, y) != exported->pixel(x, y + betweenTexts) && differing++ == 0)
                firstDifference = QStringLiteral("%1,%2").arg(x).arg(y);
    EXPECT_EQ(differing, 0) << "pixels differ from the directly typed text, the first at "
                            << firstDifference.toStdString();
    if (HasFailure())
        exported->save("/tmp/mirrowen-wayland-im.png");
}

TEST_F(WaylandInputMethodTest, TheTriggerKeySwitchesPinyinOnAndEscapeDropsOnlyTheComposition)
{
    auto capture = startTextCapture();
    ASSERT_NO_FATAL_FAILURE(openField(firstPress));
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "space", "-m", "ctrl"}).exitCode, 0);
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "Ctrl+Space did not reach fcitx5";

    ASSERT_TRUE(session->type("nihao"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare(firstPress) > 0.5; }, 5000))
        << "no candidate window for nihao";
    ASSERT_TRUE(session->key("Escape"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare(firstPress) == 0.0; }, 5000))
        << "Escape did not end the composition";
    // Escape went to the input method only: the field stays open, with pinyin on, in the capture.
    EXPECT_TRUE(capture->running());
    EXPECT_TRUE(fieldOpen(firstPress));
    EXPECT_EQ(fcitx->state(), 2);

    ASSERT_TRUE(session->type("nihao"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare(firstPress) > 0.5; }, 5000));
    ASSERT_TRUE(session->key("space"));
    ASSERT_NO_FATAL_FAILURE(commit(firstPress));
    const std::optional<QImage> exported = finishCapture(*capture);
    ASSERT_TRUE(exported);
    // Only 你好, two 20-point characters from the press: nothing of the dropped composition.
    int rightmost = -1;
    for (int y = aroundText.top(); y <= aroundText.bottom(); ++y)
        for (int x = aroundText.left(); x <= aroundText.right(); ++x)
            if (exported->pixelColor(x, y) != QColor("#2060a0"))
                rightmost = std::max(rightmost, x);
    EXPECT_GT(textPixels(*exported, aroundText), 400) << "no text";
    EXPECT_GT(rightmost, 2 * (firstPress.x() - textSelection.x()) + 60);
    EXPECT_LE(rightmost, 2 * (firstPress.x() - textSelection.x() + 42)) << "more than two characters";
    if (HasFailure())
        exported->save("/tmp/mirrowen-wayland-im-escape.png");
}

} // namespace
