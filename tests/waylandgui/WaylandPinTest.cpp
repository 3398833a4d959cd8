// Pins on a real Wayland session (headless sway, a 1× and a 2× output). A pin is an ordinary
// toplevel there: sway floats it (its size is fixed) in the middle of the output that has the
// focus, since no client may place its windows. It shows the selected device pixels one to one,
// follows a drag, copies, and closes on Escape or a right press, as on X11.
#include "WaylandCaptureFixture.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace {

const QString pinTitle = QStringLiteral("MirrowenShot 钉图");

/// A window in sway's tree.
struct SwayView {
    QRect rect; // layout points
    bool floating = false;
    bool focused = false;
    int pid = 0;
    QString output;
};

std::optional<SwayView> findView(const QJsonObject& node, const QString& title, bool floating,
                                 const QString& output)
{
    const QString type = node.value(QLatin1String("type")).toString();
    const QString here =
        type == QLatin1String("output") ? node.value(QLatin1String("name")).toString() : output;
    if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
        node.value(QLatin1String("name")).toString() == title) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        return SwayView{QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                              r.value(QLatin1String("width")).toInt(),
                              r.value(QLatin1String("height")).toInt()),
                        floating, node.value(QLatin1String("focused")).toBool(),
                        node.value(QLatin1String("pid")).toInt(), here};
    }
    for (const QJsonValue child : node.value(QLatin1String("nodes")).toArray())
        if (auto found = findView(child.toObject(), title, floating, here))
            return found;
    for (const QJsonValue child : node.value(QLatin1String("floating_nodes")).toArray())
        if (auto found = findView(child.toObject(), title, true, here))
            return found;
    return std::nullopt;
}

enum class Closing { escape, rightPress };

struct PinCase {
    const char* name;
    Closing closing;
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.name;
}

/// The selection: 200 × 150 points on the 2× output, 400 × 300 device pixels.
const QRect selected(1380, 100, 200, 150);

class WaylandPinTest : public WaylandCaptureFixture {
protected:
    std::optional<SwayView> pin() const
    {
        const ProcessResult r = session->swaymsg({"-r", "-t", "get_tree"});
        if (r.exitCode != 0)
            return std::nullopt;
        return findView(QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object(), pinTitle, false,
                        {});
    }

    /// Pins the selection and waits until the pin shows, focused and painted; its view in sway's
    /// tree and the picture's rectangle in layout points (the window less its shadow).
    std::optional<std::pair<SwayView, QRect>> pinSelection()
    {
        auto capture = startCapture();
        EXPECT_TRUE(session->pointerDrag(selected.topLeft(), selected.bottomRight() + QPoint(1, 1)));
        session->pointerMove(parking.x(), parking.y()); // away from where the pin will show
        EXPECT_TRUE(session->key("p"));
        const ProcessResult r = waitOrStop(*capture);
        EXPECT_EQ(r.exitCode, 40) << r.err;
        std::optional<SwayView> view;
        const bool shown = WaylandSession::waitFor(
            [&] {
                view = pin();
                if (!view || !view->focused)
                    return false;
                // The picture is drawn when its middle shows the selection's middle.
                const QRect picture = pictureOf(*view);
                return session->screenshot(WaylandSession::outputName(1))
                           .pixelColor((picture.center() - secondOutput.topLeft()) * 2) ==
                       frozenAt(selected.center());
            },
            10000);
        EXPECT_TRUE(shown) << "no pin on screen: " << session->swaymsg({"-t", "get_tree"}).out;
        if (!shown)
            return std::nullopt;
        return std::pair{*view, pictureOf(*view)};
    }

    /// The picture inside a pin's window: the selection's size, centred (the rest is its shadow).
    static QRect pictureOf(const SwayView& view)
    {
        QRect picture(QPoint(), selected.size());
        picture.moveCenter(view.rect.center());
        return picture;
    }

    /// The screen shows the selection's device pixels one to one in the picture's place.
    testing::AssertionResult showsTheSelection(const QRect& picture) const
    {
        const QImage shot = session->screenshot(WaylandSession::outputName(1));
        const QPoint shownAt = (picture.topLeft() - secondOutput.topLeft()) * 2;
        const QPoint frozenFrom = (selected.topLeft() - secondOutput.topLeft()) * 2;
        for (int y = 0; y < selected.height() * 2; ++y)
            for (int x = 0; x < selected.width() * 2; ++x)
                if (shot.pixelColor(shownAt + QPoint(x, y)) != frozenPixel(1, frozenFrom + QPoint(x, y))) {
                    shot.save(QStringLiteral("/tmp/mirrowen-wayland-pin.png"));
                    return testing::AssertionFailure()
                           << "device pixel " << x << "," << y << " of the picture is not the selection's";
                }
        return testing::AssertionSuccess();
    }

    void rightClick(QPoint at)
    {
        ASSERT_TRUE(session->pointerMove(at.x(), at.y()));
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press, WaylandSession::Which::right));
        ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release, WaylandSession::Which::right));
    }
};

class WaylandPinClosingTest : public WaylandPinTest, public testing::WithParamInterface<PinCase> {};

TEST_P(WaylandPinClosingTest, TheFloatingPinShowsTheSelectedDevicePixelsAndCloses)
{
    const auto pinned = pinSelection();
    ASSERT_TRUE(pinned);
    const auto& [view, picture] = *pinned;
    EXPECT_TRUE(view.floating) << "sway tiled the pin";
    EXPECT_EQ(view.output, QString::fromStdString(WaylandSession::outputName(1)));
    // Its shadow takes the same margin on every side.
    EXPECT_EQ(view.rect.center(), picture.center());
    EXPECT_EQ(view.rect.width() - picture.width(), view.rect.height() - picture.height());
    EXPECT_TRUE(showsTheSelection(picture));
    ASSERT_GT(view.pid, 0);

    switch (GetParam().closing) {
    case Closing::escape:
        ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "Escape", "-m", "ctrl"}).exitCode, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(processGone(view.pid)) << "Control-Escape is no close";
        ASSERT_TRUE(session->key("Escape"));
        break;
    case Closing::rightPress:
        // A right press on the shadow is no part of the picture: it does nothing.
        ASSERT_NO_FATAL_FAILURE(rightClick(picture.topLeft() - QPoint(4, 4)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(processGone(view.pid)) << "a press on the shadow closed the pin";
        ASSERT_NO_FATAL_FAILURE(rightClick(picture.center()));
        break;
    }
    EXPECT_TRUE(WaylandSession::waitFor([&] { return processGone(view.pid); }, 5000))
        << "the pin did not close";
    EXPECT_TRUE(WaylandSession::waitFor([&] { return !pin(); }, 5000)) << "the pin's window stayed";
}

TEST_F(WaylandPinTest, ThePinFollowsADragAndItsCopyOutlivesIt)
{
    const auto pinned = pinSelection();
    ASSERT_TRUE(pinned);
    const auto& [view, picture] = *pinned;
    // A drag at a person's pace: the pin hands it to sway on its first motion, and sway moves the
    // window with the pointer from there to the release.
    const QPoint from = picture.center();
    ASSERT_TRUE(session->pointerMove(from.x(), from.y()));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::press));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(session->pointerMove(from.x() + 2, from.y() + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(session->pointerMove(from.x() + 2 + 58 * i / 8, from.y() + 2 + 38 * i / 8));
    ASSERT_TRUE(session->pointerButton(WaylandSession::Button::release));
    std::optional<SwayView> moved;
    EXPECT_TRUE(WaylandSession::waitFor(
        [&] { return (moved = pin()) && moved->rect == view.rect.translated(58, 38); }, 5000))
        << "the pin stayed at " << view.rect.x() << "," << view.rect.y();
    if (moved) {
        session->pointerMove(parking.x(), parking.y()); // off the picture
        EXPECT_TRUE(WaylandSession::waitFor([&] { return showsTheSelection(pictureOf(*moved)); }, 3000))
            << showsTheSelection(pictureOf(*moved)).message();
    }

    ASSERT_EQ(session->tool("wtype", {"-M", "ctrl", "-k", "c", "-m", "ctrl"}).exitCode, 0);
    // The copy is served by wl-copy once it holds the clipboard, after the pin has closed too.
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] {
            return session->tool("wl-paste", {"--list-types"}).out.find("image/png") != std::string::npos;
        },
        5000))
        << "nothing was copied";
    ASSERT_TRUE(session->key("Escape"));
    EXPECT_TRUE(WaylandSession::waitFor([&] { return processGone(view.pid); }, 5000))
        << "the pin did not close";
    const ProcessResult pasted = session->tool("wl-paste", {"--type", "image/png"});
    ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(pasted.out), "PNG"));
    ASSERT_EQ(image.size(), selected.size() * 2);
    const QPoint frozenFrom = (selected.topLeft() - secondOutput.topLeft()) * 2;
    for (const QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 299), QPoint(399, 299), QPoint(123, 77)})
        EXPECT_EQ(image.pixelColor(p), frozenPixel(1, frozenFrom + p)) << p.x() << "," << p.y();
}

INSTANTIATE_TEST_SUITE_P(Gestures, WaylandPinClosingTest,
                         testing::Values(PinCase{"Escape", Closing::escape},
                                         PinCase{"RightPress", Closing::rightPress}),
                         [](const testing::TestParamInfo<PinCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
