// Chinese typed through a real input method on a real Wayland session (headless sway, a 1× and a
// 2× output): fcitx5 with pinyin, reached as sway users of Qt programs reach it, through its Qt 6
// front end over D-Bus (QT_IM_MODULE=fcitx), into the overlay's text field on the 2× output. What
// pinyin commits must come out exactly as the same text typed without an input method.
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

/// The selection on the 2× output and the press that opens the field in it, in layout points;
/// the field covers (1400, 96)-(1640, 130).
const QRect textSelection(QPoint(1320, 40), QPoint(1919, 339));
const QPoint textPress(1400, 100);
/// A point of the field that no text of these tests reaches.
const QPoint fieldProbe(1620, 113);
/// The export's region around the text, in its device pixels: the text starts at (160, 120).
const QRect aroundText(140, 100, 300, 90);

class WaylandInputMethodTest : public WaylandCaptureFixture {
protected:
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

    /// The field's colour at the probe: its dark background while it is open, the frozen pixel
    /// once it is gone. The output that holds the keyboard redraws itself: no focus is moved.
    QColor atFieldProbe() const
    {
        return session->screenshot(WaylandSession::outputName(1))
            .pixelColor((fieldProbe - secondOutput.topLeft()) * 2);
    }
    bool fieldOpen() const
    {
        const QColor c = atFieldProbe();
        return c.red() < 60 && c.green() < 60 && c.blue() < 60;
    }

    /// The share of light pixels (the candidate window's background) in a band under the field,
    /// where the frozen pixels are never light.
    double candidatePanelShare() const
    {
        const QImage shot = session->screenshot(WaylandSession::outputName(1));
        const QRect band(QPoint(2 * (1480 - secondOutput.x()), 2 * 132),
                         QPoint(2 * (1620 - secondOutput.x()), 2 * 150));
        int light = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                light += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            }
        return double(light) / (band.width() * band.height());
    }

    /// Starts a capture in the environment, selects, picks the text tool and presses where the
    /// text goes; returns once the field shows, or null (a failure reported) when it never does.
    std::unique_ptr<BackgroundProcess> openTextField(ProcessOptions options)
    {
        QFile::remove(QString::fromStdString(outPath()));
        // The capture's frozen pictures go to a runtime folder of the case's own, as always.
        options.env.push_back({"XDG_RUNTIME_DIR", runtime.path().toStdString()});
        auto capture = startCapture(options);
        if (!session->pointerDrag(textSelection.topLeft(), textSelection.bottomRight() + QPoint(1, 1), 16) ||
            !session->key("t") || !session->pointerMove(textPress.x(), textPress.y()) ||
            !session->pointerButton(WaylandSession::Button::press) ||
            !session->pointerButton(WaylandSession::Button::release)) {
            ADD_FAILURE() << "the pointer or the keyboard failed";
            return nullptr;
        }
        if (!WaylandSession::waitFor([&] { return fieldOpen(); }, 10000)) {
            ADD_FAILURE() << "no text field";
            return nullptr;
        }
        // The loupe follows the pointer: both go where they cover nothing these tests look at.
        session->pointerMove(parking.x(), parking.y());
        return capture;
    }

    /// Return commits the text; once the field is gone, a second Return exports. The export, or
    /// nothing (a failure reported).
    std::optional<QImage> commitAndExport(BackgroundProcess& capture)
    {
        session->key("Return");
        if (!WaylandSession::waitFor([&] { return atFieldProbe() == frozenAt(fieldProbe); }, 10000)) {
            ADD_FAILURE() << "Return did not close the field";
            return std::nullopt;
        }
        session->key("Return");
        const ProcessResult r = finish(capture);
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

    std::unique_ptr<FcitxSession> fcitx;
};

TEST_F(WaylandInputMethodTest, PinyinsFirstCandidateIsExportedAsTypedDirectly)
{
    auto capture = openTextField(fcitx->inputMethodEnvironment());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    fcitx->remote({"-o"});
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "fcitx5 did not switch the field to pinyin";

    ASSERT_EQ(candidatePanelShare(), 0.0) << "something light lies under the field before any typing";
    ASSERT_TRUE(session->type("nihao"));
    // fcitx5 has no window of its own here: the Qt front end draws the candidates in a popup of the
    // overlay's window, under the field.
    EXPECT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare() > 0.5; }, 5000))
        << "no candidate window for nihao under the field";
    ASSERT_TRUE(session->key("space")); // the first candidate, 你好
    EXPECT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare() == 0.0; }, 5000))
        << "space did not take a candidate";
    const std::optional<QImage> composed = commitAndExport(*capture);
    ASSERT_TRUE(composed);

    // The same with 你好 typed as characters, no input method: fcitx5 never gets the field.
    auto direct = openTextField(fcitx->environment());
    ASSERT_TRUE(direct);
    EXPECT_EQ(fcitx->state(), 0) << "a field without an input method reached fcitx5";
    ASSERT_TRUE(session->type("你好"));
    const std::optional<QImage> typed = commitAndExport(*direct);
    ASSERT_TRUE(typed);

    ASSERT_EQ(composed->size(), textSelection.size() * 2);
    ASSERT_EQ(typed->size(), textSelection.size() * 2);
    int textPixels = 0, differing = 0;
    QString firstDifference;
    for (int y = aroundText.top(); y <= aroundText.bottom(); ++y)
        for (int x = aroundText.left(); x <= aroundText.right(); ++x) {
            textPixels +=
                typed->pixelColor(x, y) != frozenAt(QPointF(textSelection.topLeft()) + QPointF(x, y) / 2);
            if (composed->pixel(x, y) != typed->pixel(x, y) && differing++ == 0)
                firstDifference = QStringLiteral("%1,%2").arg(x).arg(y);
        }
    EXPECT_GT(textPixels, 400) << "typed directly, 你好 left no text";
    EXPECT_EQ(differing, 0) << "pixels differ from the directly typed text, the first at "
                            << firstDifference.toStdString();
    if (HasFailure()) {
        composed->save("/tmp/mirrowen-wayland-im-composed.png");
        typed->save("/tmp/mirrowen-wayland-im-typed.png");
    }
}

TEST_F(WaylandInputMethodTest, TheTriggerKeySwitchesPinyinOnAndEscapeDropsOnlyTheComposition)
{
    auto capture = openTextField(fcitx->inputMethodEnvironment());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "space", "-m", "ctrl"}).exitCode, 0);
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "Ctrl+Space did not reach fcitx5";

    ASSERT_TRUE(session->type("nihao"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare() > 0.5; }, 5000))
        << "no candidate window for nihao";
    ASSERT_TRUE(session->key("Escape"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare() == 0.0; }, 5000))
        << "Escape did not end the composition";
    // Escape went to the input method only: the field stays open, with pinyin on, in the capture.
    EXPECT_TRUE(capture->running());
    EXPECT_TRUE(fieldOpen());
    EXPECT_EQ(fcitx->state(), 2);

    ASSERT_TRUE(session->type("nihao"));
    ASSERT_TRUE(WaylandSession::waitFor([&] { return candidatePanelShare() > 0.5; }, 5000));
    ASSERT_TRUE(session->key("space"));
    const std::optional<QImage> exported = commitAndExport(*capture);
    ASSERT_TRUE(exported);
    // Only 你好, two 20-point characters from the press: nothing of the dropped composition.
    int textPixels = 0, rightmost = -1;
    for (int y = aroundText.top(); y <= aroundText.bottom(); ++y)
        for (int x = aroundText.left(); x <= aroundText.right(); ++x)
            if (exported->pixelColor(x, y) !=
                frozenAt(QPointF(textSelection.topLeft()) + QPointF(x, y) / 2)) {
                ++textPixels;
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(textPixels, 400) << "no text";
    EXPECT_GT(rightmost, 2 * (textPress.x() - textSelection.x()) + 60);
    EXPECT_LE(rightmost, 2 * (textPress.x() - textSelection.x() + 42)) << "more than two characters";
    if (HasFailure())
        exported->save("/tmp/mirrowen-wayland-im-escape.png");
}

} // namespace
