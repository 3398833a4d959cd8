// Save on Wayland through the desktop portal's file chooser, as a sway desktop with Qt's portal
// platform theme has it: Ctrl+S hides the overlay and the portal's GTK backend shows its save
// dialog, a window of its own on sway. A full path typed into its name field and Save write the
// selection's device pixels there and end the capture with 40; Cancel writes nothing and brings
// the overlay back with its selection.
//
// The dialog's name field is selected and its buttons are clicked with the pointer: text typed
// with wtype reaches the dialog, but Return, Escape and Ctrl+A, each sent by a wtype of its own,
// never took effect there.
#include "WaylandCaptureFixture.h"
#include "support/PortalSession.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

/// The backend that shows the portal's dialogs, as sway names its windows.
const QString gtkPortalAppId = QStringLiteral("xdg-desktop-portal-gtk");

struct SwayView {
    QString appId;
    bool focused = false;
    QRect rect; // in the layout's logical pixels
};

QRect rectOf(const QJsonObject& rect)
{
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

/// Every window in sway's tree (swaymsg -t get_tree), tiled or floating.
void collectViews(const QJsonObject& node, std::vector<SwayView>& views)
{
    if (node.value(QStringLiteral("pid")).toInt() > 0)
        views.push_back({node.value(QStringLiteral("app_id")).toString(),
                         node.value(QStringLiteral("focused")).toBool(),
                         rectOf(node.value(QStringLiteral("rect")).toObject())});
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

class WaylandSaveDialogTest : public WaylandCaptureFixture {
protected:
    void SetUp() override
    {
        WaylandCaptureFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!PortalSession::available())
            GTEST_SKIP() << "the desktop portal is not installed";
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platformthemes/libqxdgdesktopportal.so")))
            GTEST_SKIP()
                << "Qt's portal platform theme is not installed (qt6-xdgdesktopportal-platformtheme)";
        portal = std::make_unique<PortalSession>(*session, PortalSession::GtkDialogs::withFileChooser);
        ASSERT_TRUE(portal->ok()) << portal->failure();
        ASSERT_TRUE(portal->portalAnswers(15000)) << portal->failure();
        // Qt asks once, when the overlay starts, whether the portal has a file chooser.
        ProcessOptions asking = portal->environment();
        asking.timeoutMs = 5000;
        const ProcessResult version = runProcess(
            "/usr/bin/dbus-send",
            {"--session", "--print-reply", "--reply-timeout=3000", "--dest=org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
             "string:org.freedesktop.portal.FileChooser", "string:version"},
            asking);
        ASSERT_EQ(version.exitCode, 0)
            << "the portal offers no file chooser: " << version.err << portal->failure();
    }

    /// The capture on the portal's bus, its dialogs chosen by Qt's portal platform theme.
    ProcessOptions dialogOptions() const
    {
        ProcessOptions options = captureOptions();
        options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", portal->address()});
        options.env.push_back({"QT_QPA_PLATFORMTHEME", "xdgdesktopportal"});
        return options;
    }

    std::vector<SwayView> views() const
    {
        std::vector<SwayView> found;
        collectViews(
            QJsonDocument::fromJson(QByteArray::fromStdString(session->swaymsg({"-t", "get_tree"}).out))
                .object(),
            found);
        return found;
    }

    std::optional<SwayView> dialog() const
    {
        for (const SwayView& view : views())
            if (view.appId == gtkPortalAppId)
                return view;
        return std::nullopt;
    }

    /// A 200 × 150 point selection on the 2× output, from (1380, 100), then Ctrl+S; true once the
    /// portal's dialog holds the keyboard.
    bool selectAndSave()
    {
        if (!session->pointerDrag(QPoint(1380, 100), QPoint(1580, 250)))
            return false;
        if (session->tool("wtype", {"-M", "ctrl", "-k", "s", "-m", "ctrl"}).exitCode != 0)
            return false;
        const bool focused = WaylandSession::waitFor(
            [&] {
                const std::optional<SwayView> shown = dialog();
                return shown && shown->focused;
            },
            15000);
        if (!focused)
            ADD_FAILURE() << "no focused save dialog from the portal:\n"
                          << session->swaymsg({"-t", "get_tree"}).out;
        // GTK fills in the name field and selects it after the window is mapped.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return focused;
    }

    /// Selects all of the name field with a triple click: GTK preselects only the name without
    /// its extension.
    bool selectName()
    {
        const std::optional<SwayView> shown = dialog();
        if (!shown)
            return false;
        if (!session->pointerMove(shown->rect.center().x(), shown->rect.top() + 23))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!session->pointerButton(WaylandSession::Button::press) ||
                !session->pointerButton(WaylandSession::Button::release))
                return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    enum class HeaderButton { cancel, save };

    /// Clicks a button of the dialog's header bar: Cancel at its left end, Save at its right.
    bool clickInHeader(HeaderButton button)
    {
        const std::optional<SwayView> shown = dialog();
        if (!shown)
            return false;
        const QPoint at = button == HeaderButton::cancel ? shown->rect.topLeft() + QPoint(47, 23)
                                                         : shown->rect.topRight() + QPoint(-55, 23);
        return session->pointerMove(at.x(), at.y()) &&
               session->pointerButton(WaylandSession::Button::press) &&
               session->pointerButton(WaylandSession::Button::release);
    }

    /// The 2× output's device pixels under the selection, (200, 200) to (599, 499): at the
    /// corners and the middle of the file.
    void expectSelection(const QImage& image) const
    {
        ASSERT_EQ(image.size(), QSize(400, 300));
        for (const QPoint p :
             {QPoint(0, 0), QPoint(399, 0), QPoint(200, 150), QPoint(0, 299), QPoint(399, 299)})
            EXPECT_EQ(image.pixelColor(p), frozenPixel(1, QPoint(200, 200) + p)) << p.x() << "," << p.y();
    }

    std::unique_ptr<PortalSession> portal;
};

TEST_F(WaylandSaveDialogTest, APathTypedIntoThePortalsDialogGetsTheSelectionAndEndsTheCapture)
{
    auto capture = startCapture(dialogOptions());
    ASSERT_TRUE(selectAndSave());
    const std::string chosen = home.filePath(QStringLiteral("chosen.png")).toStdString();
    // GTK takes a whole path in its name field.
    ASSERT_TRUE(selectName());
    ASSERT_TRUE(session->type(chosen));
    ASSERT_TRUE(clickInHeader(HeaderButton::save));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 40) << r.err << portal->failure();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(outPath())) << "save writes nothing to --out";
    expectSelection(QImage(QString::fromStdString(chosen), "PNG"));
    EXPECT_TRUE(runtimeEmpty());
    EXPECT_TRUE(WaylandSession::waitFor([&] { return !dialog(); }, 5000)) << "the dialog stayed";
}

TEST_F(WaylandSaveDialogTest, CancelInThePortalsDialogWritesNothingAndBringsTheOverlayBack)
{
    auto capture = startCapture(dialogOptions());
    ASSERT_TRUE(selectAndSave());
    ASSERT_TRUE(clickInHeader(HeaderButton::cancel));
    // Both outputs dimmed again, the dialog gone and the keyboard back with the overlay.
    const QPoint probes[2] = {{1200, 40}, {1500, 60}};
    const bool back = WaylandSession::waitFor(
        [&] {
            for (size_t i = 0; i < 2; ++i)
                if (!Pixels::close(screen(i).pixelColor(probes[i]),
                                   Pixels::dimmed(frozenPixel(i, probes[i]))))
                    return false;
            const std::vector<SwayView> shown = views();
            return !dialog() &&
                   std::any_of(shown.begin(), shown.end(), [](const SwayView& v) { return v.focused; });
        },
        10000);
    ASSERT_TRUE(back) << "the overlay did not come back:\n" << session->swaymsg({"-t", "get_tree"}).out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(session->key("Return"));
    const ProcessResult r = waitOrStop(*capture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, outPath() + "\n");
    expectSelection(QImage(QString::fromStdString(outPath()), "PNG"));
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.png")}, QDir::Files), QStringList{"out.png"});
}

} // namespace
