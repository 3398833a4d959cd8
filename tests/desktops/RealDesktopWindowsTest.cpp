// A picked window comes out as it looked, under the window managers people run: openbox with
// picom, xfwm4 with its compositor, mutter and kwin, each with a GTK 3 window that the window
// manager decorates and one that draws its own title bar and shadow. The export of a pick must
// equal the screen where the window was, pixel for pixel, the part another window covered
// included.
#include "support/GtkWindows.h"
#include "support/XSession.h"
#include "x11/X11WindowServer.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

struct DesktopCase {
    XSession::WindowManager manager;
    bool clientSideDecorations;
};

std::string caseName(const testing::TestParamInfo<DesktopCase>& info)
{
    return std::string(XSession::name(info.param.manager)) +
           (info.param.clientSideDecorations ? "_GtkHeaderBar" : "_Decorated");
}

class RealDesktopWindowsTest : public testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override
    {
        XSession::Options options;
        options.width = 1280;
        options.height = 800;
        options.manager = GetParam().manager;
        options.compositor = GetParam().manager == XSession::WindowManager::openbox;
        session = std::make_unique<XSession>(options);
        ASSERT_TRUE(session->ok()) << "no X session with " << XSession::name(options.manager);
        windows = std::make_unique<X11WindowServer>(session->display());
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        for (auto& client : clients)
            client->stop();
        if (HasFailure()) {
            dir.setAutoRemove(false);
            std::cerr << "images kept in " << dir.path().toStdString() << "\n";
        }
    }

    /// Starts the pattern window; its list entry once the window manager lists it on top.
    std::optional<WindowListEntry> startPatternWindow(int x, int y, int width, int height)
    {
        std::vector<std::string> arguments{MIRROWEN_TEST_DATA "/pattern_window.py", std::to_string(x),
                                           std::to_string(y), std::to_string(width), std::to_string(height)};
        if (GetParam().clientSideDecorations)
            arguments.push_back("--csd");
        clients.push_back(
            std::make_unique<BackgroundProcess>("/usr/bin/python3", arguments, gtkWindowOptions(*session)));
        std::optional<WindowListEntry> entry;
        const bool listed = XSession::waitFor(
            [&] {
                const auto list = windows->windowList();
                for (const WindowListEntry& e : list.value_or(std::vector<WindowListEntry>{}))
                    if (e.name == "Pattern" && e.bounds && e.number)
                        entry = e;
                return entry.has_value();
            },
            20000);
        if (!listed)
            return std::nullopt;
        settle();
        // The frame extents come as the window manager decorates: read the bounds again.
        for (const WindowListEntry& e : windows->windowList().value_or(std::vector<WindowListEntry>{}))
            if (e.number == entry->number)
                entry = e;
        return entry;
    }

    /// A window of one colour that is no window manager's (it takes no focus): it covers part of
    /// the pattern window without changing how that one looks.
    void startCover(const QRect& area)
    {
        clients.push_back(std::make_unique<BackgroundProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{MIRROWEN_TEST_DATA "/pattern_window.py", std::to_string(area.x()),
                                     std::to_string(area.y()), std::to_string(area.width()),
                                     std::to_string(area.height()), "--popup", "0000ff"},
            gtkWindowOptions(*session)));
        // GTK's start under a loaded machine (a full test run at two at a time) can take long.
        ASSERT_TRUE(session->waitForPixel(
            area.center().x(), area.center().y(),
            [](const QColor& c) { return c.blue() > 240 && c.red() < 10 && c.green() < 10; }, 40000));
        settle();
    }

    /// Waits until the screen stops changing: mapping animations and fades end.
    void settle() const
    {
        QImage previous = session->screenshot();
        for (int attempt = 0; attempt < 40; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            QImage now = session->screenshot();
            if (now == previous && !now.isNull())
                return;
            previous = std::move(now);
        }
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<X11WindowServer> windows;
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    QTemporaryDir dir;
};

TEST_P(RealDesktopWindowsTest, APickedCoveredWindowExportsExactlyAsItLooked)
{
    const std::optional<WindowListEntry> picked = startPatternWindow(200, 150, 400, 300);
    ASSERT_TRUE(picked) << "the pattern window was never listed";
    const Rect& b = *picked->bounds;
    const QRect bounds(int(b.x), int(b.y), int(b.width), int(b.height));
    ASSERT_EQ(QRectF(b.x, b.y, b.width, b.height), QRectF(bounds)) << "bounds of whole pixels at 1x";
    const QImage reference = session->screenshot();
    ASSERT_TRUE(reference.save(dir.filePath("reference.png")));

    // The cover lies over the middle of the window, never over its corners or title bar.
    startCover(QRect(bounds.x() + 120, bounds.y() + 90, 180, 140));
    const QString frozen = dir.filePath("frozen.png");
    ASSERT_TRUE(session->screenshot().save(frozen));

    ProcessOptions o = session->options();
    const QPoint pick(bounds.x() + 30, bounds.bottom() - 30);
    o.env.emplace_back("MIRROWEN_PICKCHECK", std::to_string(pick.x()) + "," + std::to_string(pick.y()));
    const ProcessResult r = runProcess(MIRROWEN_SHOT_BIN,
                                       {"--selfcheck", dir.filePath("check.png").toStdString(), "--canvas",
                                        "0,0,1280,800", "--shot", "0,0,1280,800=" + frozen.toStdString()},
                                       o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find(" windowID=" + std::to_string(*picked->number) + " completion=1\n"),
              std::string::npos)
        << r.out;

    const QImage exported = QImage(dir.filePath("check-export.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(exported.size(), bounds.size());
    const QImage expected = reference.copy(bounds).convertToFormat(QImage::Format_RGB32);
    // The check draws one rectangle from (40, 40) to (170, 130) of the selection; its stroke
    // is no pixel of the window.
    const QRect annotation = QRect(QPoint(40, 40), QPoint(170, 130)).adjusted(-6, -6, 6, 6);
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (!annotation.contains(x, y) && exported.pixel(x, y) != expected.pixel(x, y) &&
                differing++ == 0)
                first = QPoint(x, y);
    EXPECT_EQ(differing, 0) << "of " << expected.width() * expected.height() << " pixels; the first at ("
                            << first.x() << ", " << first.y() << "): exported "
                            << QColor(exported.pixel(first)).name().toStdString() << ", on screen "
                            << QColor(expected.pixel(first)).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealDesktopWindowsTest,
                         testing::Values(DesktopCase{XSession::WindowManager::openbox, false},
                                         DesktopCase{XSession::WindowManager::openbox, true},
                                         DesktopCase{XSession::WindowManager::xfwm4, false},
                                         DesktopCase{XSession::WindowManager::xfwm4, true},
                                         DesktopCase{XSession::WindowManager::mutter, false},
                                         DesktopCase{XSession::WindowManager::mutter, true},
                                         DesktopCase{XSession::WindowManager::kwin, false},
                                         DesktopCase{XSession::WindowManager::kwin, true}),
                         caseName);

} // namespace
