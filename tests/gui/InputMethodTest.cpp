// Chinese typed through a real input method: fcitx5 with pinyin, reached through its Qt 6 front
// end, into the overlay's text field while the overlay holds the keyboard grab. What pinyin
// commits must come out exactly as the same text typed without an input method.
#include "support/CaptureFixture.h"
#include "support/FcitxSession.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/// The press that opens the field, inside the selection (100, 100)-(900, 500); the field then
/// covers (200, 196)-(440, 230) on screen.
constexpr int pressX = 200, pressY = 200;
const QRect fieldOnScreen(200, 196, 240, 34);
/// A point of the field that no text of these tests reaches.
constexpr int fieldProbeX = 420, fieldProbeY = 213;
/// The export's region around the text, whose origin is (100, 100) in the exported image.
const QRect aroundText(80, 80, 280, 80);

bool darkField(const QColor& c)
{
    return c.red() < 60 && c.green() < 60 && c.blue() < 60;
}

/// The frozen screen shows again where the field was.
bool frozenScreenAtFieldProbe(const QColor& c)
{
    const QColor frozen = patternAt(fieldProbeX, fieldProbeY);
    return std::abs(c.red() - frozen.red()) < 8 && std::abs(c.green() - frozen.green()) < 8 &&
           std::abs(c.blue() - frozen.blue()) < 8;
}

/// Keys that type characters of no keyboard layout, for as long as this lives: keycodes the
/// keyboard map leaves empty get them before a program starts, and are emptied again. (xdotool
/// type binds such a character to a key only while it types it, and a program that reads the
/// new map late sees the key bound to another character, or to none.)
class KeysForCharacters {
public:
    KeysForCharacters(const XSession& x, const std::vector<std::string>& keysyms) : xSession(x)
    {
        const QString map = QString::fromStdString(x.tool("xmodmap", {"-pke"}).out);
        static const QRegularExpression empty(QStringLiteral("^keycode\\s+(\\d+) =[ \\t]*$"),
                                              QRegularExpression::MultilineOption);
        std::vector<std::string> arguments;
        for (auto it = empty.globalMatch(map); it.hasNext() && codes.size() < keysyms.size();) {
            const QString code = it.next().captured(1);
            if (code.toInt() <= 8) // the lowest keycode is no key of a keyboard
                continue;
            codes.push_back(code.toStdString());
            arguments.insert(arguments.end(),
                             {"-e", "keycode " + codes.back() + " = " + keysyms[codes.size() - 1]});
        }
        bound = codes.size() == keysyms.size() && x.tool("xmodmap", arguments).exitCode == 0;
    }
    ~KeysForCharacters()
    {
        std::vector<std::string> arguments;
        for (const std::string& code : codes)
            arguments.insert(arguments.end(), {"-e", "keycode " + code + " ="});
        if (!arguments.empty())
            xSession.tool("xmodmap", arguments);
    }
    KeysForCharacters(const KeysForCharacters&) = delete;
    KeysForCharacters& operator=(const KeysForCharacters&) = delete;

    bool ok() const { return bound; }

private:
    const XSession& xSession;
    std::vector<std::string> codes;
    bool bound = false;
};

class InputMethodTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        if (HasFatalFailure())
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

    /// Starts a capture in the test's desktop session, selects (100, 100)-(900, 500), picks the
    /// text tool and presses where the text goes; returns once the field shows, or null (a failure
    /// reported) when it never does.
    std::unique_ptr<BackgroundProcess> openTextField(const ProcessOptions& options)
    {
        QFile::remove(QString::fromStdString(outPath()));
        auto capture = std::make_unique<BackgroundProcess>(MIRROWEN_SHOT_BIN, captureArguments(), options);
        waitForOverlay();
        drag(100, 100, 900, 500);
        session->xdotool({"key", "t"});
        session->xdotool({"mousemove", std::to_string(pressX), std::to_string(pressY), "click", "1"});
        if (!session->waitForPixel(fieldProbeX, fieldProbeY, darkField, 10000)) {
            ADD_FAILURE() << "no text field";
            return nullptr;
        }
        return capture;
    }

    /// Return commits the text; once the field is gone, a second Return exports. The export, or
    /// nothing (a failure reported).
    std::optional<QImage> commitAndExport(BackgroundProcess& capture)
    {
        session->xdotool({"key", "Return"});
        if (!session->waitForPixel(fieldProbeX, fieldProbeY, frozenScreenAtFieldProbe, 10000)) {
            ADD_FAILURE() << "Return did not close the field";
            return std::nullopt;
        }
        session->xdotool({"key", "Return"});
        const ProcessResult r = finish(capture);
        if (r.exitCode != 0) {
            ADD_FAILURE() << "the capture ended with " << r.exitCode << ": " << r.err;
            return std::nullopt;
        }
        return QImage(QString::fromStdString(outPath()));
    }

    /// The same capture with 你好 typed without an input method, on two keys of their own, and
    /// fcitx5 never gets the field.
    std::optional<QImage> typedDirectly()
    {
        const KeysForCharacters keys(*session, {"U4F60", "U597D"});
        if (!keys.ok()) {
            ADD_FAILURE() << "no free keycodes for 你好";
            return std::nullopt;
        }
        auto capture = openTextField(fcitx->environment());
        if (!capture)
            return std::nullopt;
        EXPECT_EQ(fcitx->state(), 0) << "a field without an input method reached fcitx5";
        session->xdotool({"key", "--delay", "40", "U4F60", "U597D"});
        return commitAndExport(*capture);
    }

    /// Waits until the field has fcitx5's focus with the input method in this state (1 off, 2 on).
    bool waitForInputMethod(int state, const std::string& name) const
    {
        return XSession::waitFor([&] { return fcitx->state() == state && fcitx->inputMethod() == name; },
                                 10000);
    }

    /// The candidate window of fcitx5 when it is mapped: its rectangle on screen.
    std::optional<QRect> candidateWindow() const
    {
        const std::vector<std::string> ids = session->visibleWindows("fcitx");
        if (ids.size() != 1)
            return std::nullopt;
        const QString info = QString::fromStdString(session->tool("xwininfo", {"-id", ids[0]}).out);
        const auto field = [&](const char* label) {
            const QRegularExpression pattern(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
            const QRegularExpressionMatch m = pattern.match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        const QRect rect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                         field("Height"));
        if (rect.width() <= 0 || rect.height() <= 0)
            return std::nullopt;
        return rect;
    }

    bool waitForCandidates(bool shown) const
    {
        return XSession::waitFor([&] { return candidateWindow().has_value() == shown; }, 10000);
    }

    /// Window ids of the root's children, topmost first.
    std::vector<unsigned long> rootChildrenTopFirst() const
    {
        std::vector<unsigned long> ids;
        const QString tree = QString::fromStdString(session->tool("xwininfo", {"-root", "-children"}).out);
        static const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(tree); it.hasNext();)
            ids.push_back(it.next().captured(1).toULong(nullptr, 16));
        return ids;
    }

    /// The share of region's pixels that differ between two screenshots.
    static double changedShare(const QImage& before, const QImage& after, const QRect& region)
    {
        int changed = 0;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                changed += before.pixel(x, y) != after.pixel(x, y);
        return double(changed) / (region.width() * region.height());
    }

    /// Both exports carry the same text: the region around it is equal pixel for pixel, and it
    /// does hold a text.
    /// Commits the composed text, exports, and compares the text with 你好 typed directly.
    void expectExportIsTypedDirectly(BackgroundProcess& capture)
    {
        const std::optional<QImage> composed = commitAndExport(capture);
        ASSERT_TRUE(composed);
        const std::optional<QImage> direct = typedDirectly();
        ASSERT_TRUE(direct);
        expectSameText(*composed, *direct);
    }

    static void expectSameText(const QImage& composed, const QImage& direct)
    {
        ASSERT_EQ(composed.size(), QSize(800, 400));
        ASSERT_EQ(direct.size(), QSize(800, 400));
        int textPixels = 0, differing = 0;
        QString firstDifference;
        for (int y = aroundText.top(); y <= aroundText.bottom(); ++y)
            for (int x = aroundText.left(); x <= aroundText.right(); ++x) {
                textPixels += direct.pixelColor(x, y) != patternAt(100 + x, 100 + y);
                if (composed.pixel(x, y) != direct.pixel(x, y) && differing++ == 0)
                    firstDifference = QStringLiteral("%1,%2").arg(x).arg(y);
            }
        EXPECT_GT(textPixels, 100) << "typed directly, 你好 left no text";
        EXPECT_EQ(differing, 0) << "pixels differ from the directly typed text, the first at "
                                << firstDifference.toStdString();
    }

    std::unique_ptr<FcitxSession> fcitx;
};

TEST_F(InputMethodTest, PinyinCandidatesShowAboveTheOverlayAndTheFirstIsExportedAsTypedDirectly)
{
    auto capture = openTextField(fcitx->inputMethodEnvironment());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    fcitx->remote({"-o"});
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "fcitx5 did not switch the field to pinyin";
    const QImage before = session->screenshot();

    session->xdotool({"type", "--delay", "20", "nihao"});
    ASSERT_TRUE(waitForCandidates(true)) << "no candidate window for nihao";
    const QRect candidates = candidateWindow().value_or(QRect());
    // At the text: its left edge over the field, its top at the field's lower edge.
    EXPECT_GE(candidates.left(), fieldOnScreen.left());
    EXPECT_LT(candidates.left(), fieldOnScreen.right());
    EXPECT_GE(candidates.top(), fieldOnScreen.top());
    EXPECT_LE(candidates.top(), fieldOnScreen.bottom() + 10);
    // Above the overlay in the stacking order, and so on screen over the frozen image. The
    // overlay is the program's window among the root's children (the field has one of its own).
    const std::vector<unsigned long> order = rootChildrenTopFirst();
    const auto place = [&](const std::string& id) {
        return std::find(order.begin(), order.end(), std::stoul(id)) - order.begin();
    };
    const std::vector<std::string> candidateIds = session->visibleWindows("fcitx");
    ASSERT_EQ(candidateIds.size(), 1u);
    auto overlayPlace = std::ptrdiff_t(order.size());
    for (const std::string& id : session->visibleWindows("MirrowenShot"))
        overlayPlace = std::min(overlayPlace, place(id));
    ASSERT_LT(overlayPlace, std::ptrdiff_t(order.size())) << "no overlay window among the root's children";
    EXPECT_LT(place(candidateIds[0]), overlayPlace);
    EXPECT_TRUE(XSession::waitFor(
        [&] { return changedShare(before, session->screenshot(), candidates) > 0.9; }, 5000))
        << "the candidate window does not show on screen";

    session->xdotool({"key", "space"}); // the first candidate, 你好
    ASSERT_TRUE(waitForCandidates(false)) << "space did not take a candidate";
    expectExportIsTypedDirectly(*capture);
}

TEST_F(InputMethodTest, TriggerKeyWorksUnderTheGrabAndEscapeDropsOnlyTheComposition)
{
    auto capture = openTextField(fcitx->inputMethodEnvironment());
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForInputMethod(1, "keyboard-us")) << "the field never reached fcitx5";
    session->xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(waitForInputMethod(2, "pinyin")) << "Ctrl+Space did not reach fcitx5 past the grab";

    session->xdotool({"type", "--delay", "20", "nihao"});
    ASSERT_TRUE(waitForCandidates(true)) << "no candidate window for nihao";
    session->xdotool({"key", "Escape"});
    ASSERT_TRUE(waitForCandidates(false)) << "Escape did not end the composition";
    // Escape went to the input method only: the field stays open, with pinyin on, in the capture.
    EXPECT_TRUE(capture->running());
    EXPECT_TRUE(darkField(session->screenshot().pixelColor(fieldProbeX, fieldProbeY)));
    EXPECT_EQ(fcitx->state(), 2);

    session->xdotool({"type", "--delay", "20", "nihao"});
    ASSERT_TRUE(waitForCandidates(true));
    session->xdotool({"key", "space"});
    ASSERT_TRUE(waitForCandidates(false)) << "space did not take a candidate";
    expectExportIsTypedDirectly(*capture);
}

} // namespace
