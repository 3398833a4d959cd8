// Window picking on a real X server with openbox, with and without a compositing manager: the
// probe names the window under a point, thin windows are passed over, and a click on a window
// that another one covers exports the picked window whole.
#include "support/XSession.h"
#include "x11/X11WindowServer.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

/// One X session per case (ctest runs each case in its own process): with or without picom.
class WindowPickingTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        XSession::Options options;
        options.width = 1280;
        options.height = 800;
        options.compositor = GetParam();
        session = std::make_unique<XSession>(options);
        ASSERT_TRUE(session->ok()) << "no X session";
        windows = std::make_unique<X11WindowServer>(session->display());
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        for (auto& client : clients)
            client->stop();
    }

    /// Starts an X client and returns its entry once the window manager lists it on top
    /// (an entry without bounds when it never is).
    WindowListEntry start(const std::string& program, const std::vector<std::string>& arguments)
    {
        const size_t before = clients.size();
        clients.push_back(
            std::make_unique<BackgroundProcess>("/usr/bin/" + program, arguments, session->options()));
        const auto listed = [&] {
            const auto list = windows->windowList();
            return list && list->size() == before + 1 && list->front().bounds && list->front().ownerName;
        };
        if (!XSession::waitFor(listed, 20000)) {
            std::string seen;
            if (const auto list = windows->windowList())
                for (const auto& entry : *list)
                    seen += " [" + std::to_string(entry.number.value_or(0)) + " " +
                            entry.ownerName.value_or("?") +
                            (entry.bounds ? " " + rectText(*entry.bounds) : std::string(" no bounds")) + "]";
            else
                seen = " no list";
            BackgroundProcess& client = *clients.back();
            const std::string state =
                client.running() ? std::string(" (it runs)") : " (it ended: " + client.wait(0).err + ")";
            ADD_FAILURE() << program << state << " not listed; the list holds" << seen;
            return {};
        }
        // openbox sets the frame extents as it maps the frame: let it settle, then read again.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto list = windows->windowList();
        return list && !list->empty() ? list->front() : WindowListEntry{};
    }

    /// The probe's three lines for a point, with no accessibility bus around.
    ProcessResult probe(int x, int y) const
    {
        ProcessOptions o = session->options();
        o.unset.push_back("DBUS_SESSION_BUS_ADDRESS");
        o.unset.push_back("AT_SPI_BUS_ADDRESS");
        return runProcess(MIRROWEN_SHOT_BIN,
                          {"--probe-highlight", std::to_string(x) + "," + std::to_string(y)}, o);
    }

    static std::string rectText(const Rect& r)
    {
        return std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + "," +
               std::to_string(int(r.width)) + "," + std::to_string(int(r.height));
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<X11WindowServer> windows;
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    QTemporaryDir dir;
};

TEST_P(WindowPickingTest, ProbeNamesTheWindowUnderThePointAndNothingElsewhere)
{
    const WindowListEntry target =
        start("xmessage", {"-geometry", "300x200+100+100", "-title", "Probe Target", "hi"});
    ASSERT_TRUE(target.bounds);
    const Rect frame = *target.bounds;

    const ProcessResult inside = probe(int(frame.midX()), int(frame.midY()));
    EXPECT_EQ(inside.exitCode, 0);
    EXPECT_EQ(inside.err, "");
    const std::string window = "rect=" + rectText(frame) + " title=Probe Target\n";
    EXPECT_EQ(inside.out, "probe " + std::to_string(int(frame.midX())) + "," +
                              std::to_string(int(frame.midY())) + " axTrusted=false\n  window  " + window +
                              "  control " + window);

    const ProcessResult outside = probe(900, 700);
    EXPECT_EQ(outside.out, "probe 900,700 axTrusted=false\n  window  nil\n  control nil\n");
}

TEST_P(WindowPickingTest, AWindowOf39PointsIsPassedOverForTheOneBelow)
{
    const WindowListEntry below = start("xlogo", {"-geometry", "400x300+100+100"});
    ASSERT_TRUE(below.bounds);
    // The frame is the client plus the decorations: size the thin client so that its frame is 39.
    const int sides = int(below.bounds->width) - 400;
    const WindowListEntry thin = start("xlogo", {"-geometry", std::to_string(39 - sides) + "x200+200+150"});
    ASSERT_TRUE(thin.bounds);
    ASSERT_EQ(thin.bounds->width, 39) << "the window manager did not keep the size";

    const ProcessResult r = probe(int(thin.bounds->midX()), int(thin.bounds->midY()));
    EXPECT_NE(r.out.find("  window  rect=" + rectText(*below.bounds) + " "), std::string::npos) << r.out;
}

TEST_P(WindowPickingTest, PickCheckOnACoveredWindowExportsItWhole)
{
    const WindowListEntry picked =
        start("xlogo", {"-geometry", "400x300+100+100", "-bg", "red", "-fg", "red"});
    const WindowListEntry cover =
        start("xlogo", {"-geometry", "400x300+350+250", "-bg", "blue", "-fg", "blue"});
    ASSERT_TRUE(picked.bounds && cover.bounds && picked.number);
    const Rect frame = *picked.bounds;
    // A point of the picked window that the other one covers on screen.
    const int coveredX = 450, coveredY = 350;
    ASSERT_TRUE(session->waitForPixel(
        coveredX, coveredY, [](const QColor& c) { return c.blue() > 200 && c.red() < 60; }, 5000));
    const std::string frozen = dir.filePath("frozen.png").toStdString();
    ASSERT_TRUE(session->screenshot().save(QString::fromStdString(frozen)));

    const std::string check = dir.filePath("check.png").toStdString();
    ProcessOptions o = session->options();
    o.env.emplace_back("MIRROWEN_PICKCHECK", "150,200");
    const ProcessResult r =
        runProcess(MIRROWEN_SHOT_BIN,
                   {"--selfcheck", check, "--canvas", "0,0,1280,800", "--shot", "0,0,1280,800=" + frozen}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string expected = "pickcheck point=150,200 selection=" + rectText(frame) +
                                 " windowID=" + std::to_string(*picked.number) + " completion=1\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;

    const QImage exported(dir.filePath("check-export.png"));
    ASSERT_EQ(exported.size(), QSize(int(frame.width), int(frame.height)));
    const QColor hidden = exported.pixelColor(coveredX - int(frame.x), coveredY - int(frame.y));
    EXPECT_GT(hidden.red(), 200) << "the covered part shows the picked window: "
                                 << hidden.name().toStdString();
    EXPECT_LT(hidden.blue(), 60);
}

TEST_P(WindowPickingTest, HoverShowsTheWindowAndAClickThenReturnExportsItWhole)
{
    const WindowListEntry picked =
        start("xlogo", {"-geometry", "400x300+100+100", "-bg", "red", "-fg", "red"});
    const WindowListEntry cover =
        start("xlogo", {"-geometry", "400x300+350+250", "-bg", "blue", "-fg", "blue"});
    ASSERT_TRUE(picked.bounds && cover.bounds);
    const Rect frame = *picked.bounds;
    const int coveredX = 450, coveredY = 350;
    ASSERT_TRUE(session->waitForPixel(
        coveredX, coveredY, [](const QColor& c) { return c.blue() > 200 && c.red() < 60; }, 5000));
    const std::string frozen = dir.filePath("frozen.png").toStdString();
    ASSERT_TRUE(session->screenshot().save(QString::fromStdString(frozen)));

    const std::string out = dir.filePath("out.png").toStdString();
    session->xdotool({"mousemove", "900", "700"});
    BackgroundProcess overlay(MIRROWEN_SHOT_BIN,
                              {"--out", out, "--canvas", "0,0,1280,800", "--shot", "0,0,1280,800=" + frozen},
                              session->options());
    ASSERT_TRUE(
        XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the grabs

    // The highlight's frame runs just outside the window's left edge.
    session->xdotool({"mousemove", "150", "200"});
    session->xdotool({"mousemove", "152", "203"});
    const int edgeX = int(frame.x) - 1, edgeY = int(frame.midY());
    EXPECT_TRUE(session->waitForPixel(
        edgeX, edgeY, [](const QColor& c) { return c.blue() > 230 && c.green() > 140 && c.red() < 120; },
        5000))
        << "no highlight around the window under the pointer";

    session->xdotool({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->xdotool({"key", "Return"});
    const ProcessResult r = overlay.wait(15000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QImage exported(QString::fromStdString(out));
    ASSERT_EQ(exported.size(), QSize(int(frame.width), int(frame.height)));
    const QColor hidden = exported.pixelColor(coveredX - int(frame.x), coveredY - int(frame.y));
    EXPECT_GT(hidden.red(), 200) << hidden.name().toStdString();
    EXPECT_LT(hidden.blue(), 60);
}

INSTANTIATE_TEST_SUITE_P(Compositing, WindowPickingTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithCompositor" : "WithoutCompositor";
                         });

} // namespace
