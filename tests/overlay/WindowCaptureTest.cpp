// WindowCapture against a scripted window server: the usable-window filter, containment, the
// blank test and the completion walk with its log lines.
#include "overlay/WindowCapture.h"

#include "desktop/ScriptedWindowServer.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using CompletionPick::Candidate;
using Probe = CompletionPick::Candidate::Probe;

QImage filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

/// A 100 x 100 image whose first `darkPixels` pixels (row by row) are black, the rest white.
QImage partlyBlack(int darkPixels)
{
    QImage image = filled(100, 100, Qt::white);
    for (int i = 0; i < darkPixels; ++i)
        image.setPixelColor(i % 100, i / 100, Qt::black);
    return image;
}

TEST(WindowCaptureTest, UsableWindowsKeepOnlyOtherProcessesLayerZeroWindowsOfPickableSize)
{
    ScriptedWindowServer server;
    auto own = ScriptedWindowServer::window(1, {0, 0, 500, 500});
    own.ownerPID = getpid();
    auto floating = ScriptedWindowServer::window(2, {0, 0, 500, 500});
    floating.layer = 3;
    auto noLayer = ScriptedWindowServer::window(3, {0, 0, 500, 500});
    noLayer.layer.reset();
    auto noPid = ScriptedWindowServer::window(4, {0, 0, 500, 500});
    noPid.ownerPID.reset();
    auto noId = ScriptedWindowServer::window(5, {0, 0, 500, 500});
    noId.number.reset();
    auto noBounds = ScriptedWindowServer::window(6, {0, 0, 500, 500});
    noBounds.bounds.reset();
    auto untitled = ScriptedWindowServer::window(10, {5, 6, 40, 40}); // exactly the minimum
    untitled.ownerName.reset();
    server.list = std::vector<WindowListEntry>{
        own,
        floating,
        noLayer,
        noPid,
        noId,
        noBounds,
        ScriptedWindowServer::window(7, {0, 0, 39.5, 200}),
        ScriptedWindowServer::window(8, {0, 0, 200, 39.9}),
        ScriptedWindowServer::window(9, {100, 100, 300, 200}),
        untitled,
    };
    const std::vector<WindowCapture::UsableWindow> expected{{9, {100, 100, 300, 200}}, {10, {5, 6, 40, 40}}};
    EXPECT_EQ(WindowCapture::usableWindows(server), expected);
}

TEST(WindowCaptureTest, UnreachableOrEmptyServerGivesNothing)
{
    ScriptedWindowServer server;
    server.list.reset();
    EXPECT_TRUE(WindowCapture::usableWindows(server).empty());
    EXPECT_EQ(WindowCapture::windowID(server, {10, 10}), std::nullopt);
    EXPECT_EQ(WindowCapture::windowRect(server, 1), std::nullopt);

    server.list = std::vector<WindowListEntry>{};
    std::ostringstream log;
    const auto walk = WindowCapture::completionWalk(server, {10, 10}, {0, 0, 100, 100}, 2, true, log);
    EXPECT_FALSE(walk.target);
    EXPECT_TRUE(walk.candidates.empty());
    EXPECT_EQ(log.str(), "");
}

TEST(WindowCaptureTest, WindowAtPointIsTheTopmostContainingItWithHalfOpenEdges)
{
    ScriptedWindowServer server;
    auto own = ScriptedWindowServer::window(1, {0, 0, 1000, 1000}); // topmost but our own
    own.ownerPID = getpid();
    server.list = std::vector<WindowListEntry>{
        own,
        ScriptedWindowServer::window(2, {100, 100, 100, 100}),
        ScriptedWindowServer::window(3, {50, 50, 300, 300}),
    };
    struct Case {
        Point at;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {{100, 100}, 2},            // left and top edges are inside
        {{199.9, 199.9}, 2},        //
        {{200, 150}, 3},            // right edge of 2 is outside it
        {{150, 200}, 3},            // bottom edge too
        {{350, 100}, std::nullopt}, // right edge of 3
        {{49.9, 60}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowCapture::windowID(server, c.at), c.id) << c.at.x << "," << c.at.y;

    EXPECT_EQ(WindowCapture::windowRect(server, 3), (Rect{50, 50, 300, 300}));
    EXPECT_EQ(WindowCapture::windowRect(server, 1), std::nullopt); // own windows have no rectangle
    EXPECT_EQ(server.listReads, 8);                                // a fresh list every time
}

TEST(WindowCaptureTest, LooksBlankAtNinetyEightPercentDark)
{
    struct Case {
        const char* what;
        QImage image;
        bool blank;
    };
    QImage wideCroppedWouldBeBlack = filled(1000, 10, Qt::white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 130; ++x)
            wideCroppedWouldBeBlack.setPixelColor(x, y, Qt::black);
    const Case cases[] = {
        {"97 % black", partlyBlack(9700), false},
        {"98 % black", partlyBlack(9800), true},
        {"all black", filled(300, 200, Qt::black), true},
        {"near black", filled(300, 200, QColor(20, 20, 20)), true},
        {"luma exactly 24 is not dark", filled(50, 50, QColor(24, 24, 24)), false},
        {"luma just below 24", filled(50, 50, QColor(23, 24, 24)), true},
        {"fully transparent", filled(300, 200, Qt::transparent), true},
        {"white half transparent", filled(300, 200, QColor(255, 255, 255, 128)), false},
        {"a wide image is squeezed, not cropped", wideCroppedWouldBeBlack, false},
        {"no pixels", QImage(), true},
        {"one white pixel", filled(1, 1, Qt::white), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowCapture::looksBlank(c.image), c.blank) << c.what;
}

TEST(WindowCaptureTest, WalkProbesOnlyFramesWithinTwoPointsOfTheBase)
{
    const Rect base{100, 100, 400, 300};
    struct Case {
        const char* what;
        Rect frame;
        bool probed;
    };
    const Case cases[] = {
        {"same frame", base, true},
        {"2 points off everywhere", {102, 98, 402, 298}, true},
        {"2.5 points off in x", {102.5, 100, 400, 300}, false},
        {"2.5 points off in y", {100, 97.5, 400, 300}, false},
        {"2.5 points wider", {100, 100, 402.5, 300}, false},
        {"2.5 points shorter", {100, 100, 400, 297.5}, false},
    };
    for (const Case& c : cases) {
        ScriptedWindowServer server;
        server.list = std::vector<WindowListEntry>{ScriptedWindowServer::window(7, c.frame)};
        server.images[7] = filled(int(c.frame.width * 2), int(c.frame.height * 2), Qt::white);
        std::ostringstream log;
        const auto walk = WindowCapture::completionWalk(server, {200, 200}, base, 2, true, log);
        EXPECT_EQ(walk.target.has_value(), c.probed) << c.what;
        EXPECT_EQ(server.imageRequests.size(), c.probed ? 1u : 0u) << c.what;
        if (!c.probed) {
            EXPECT_NE(log.str().find(" probe=skip(rect-mismatch)\n"), std::string::npos)
                << c.what << log.str();
        }
    }
}

TEST(WindowCaptureTest, WalkSpendsAtMostFourProbesAndLogsEachWindowUnderThePoint)
{
    const Rect base{10, 20, 300, 200};
    ScriptedWindowServer server;
    server.list = std::vector<WindowListEntry>{
        ScriptedWindowServer::window(1, {10.7, 20, 300, 200}), // blank
        ScriptedWindowServer::window(2, {600, 600, 100, 100}), // not under the point: no line
        ScriptedWindowServer::window(3, {10, 20, 300, 200}),   // no image: still spends a probe
        ScriptedWindowServer::window(4, {0, 0, 800, 600}),     // other frame, budget left
        ScriptedWindowServer::window(5, {10, 20, 300, 200}),   // blank
        ScriptedWindowServer::window(6, {10, 20, 300, 200}),   // blank, the fourth probe
        ScriptedWindowServer::window(7, {10, 20, 300, 200}),   // would be ok, but the budget is spent
        ScriptedWindowServer::window(8, {-5.5, 0, 800, 600}),  // other frame after the budget
    };
    for (std::uint32_t id : {1u, 5u, 6u})
        server.images[id] = filled(600, 400, Qt::black);
    server.images[7] = filled(600, 400, Qt::white);

    std::ostringstream log;
    const auto walk = WindowCapture::completionWalk(server, {50, 50}, base, 2, true, log);
    EXPECT_FALSE(walk.target);
    EXPECT_EQ(log.str(), "picklog walk id=1 rect=10,20,300,200 probe=blank px=600x400\n"
                         "picklog walk id=3 probe=missing\n"
                         "picklog walk id=4 rect=0,0,800,600 probe=skip(rect-mismatch)\n"
                         "picklog walk id=5 rect=10,20,300,200 probe=blank px=600x400\n"
                         "picklog walk id=6 rect=10,20,300,200 probe=blank px=600x400\n"
                         "picklog walk id=7 rect=10,20,300,200 probe=skip(budget)\n"
                         "picklog walk id=8 rect=-5,0,800,600 probe=skip(budget)\n");
    const std::vector<Candidate> expected{
        {1, 10.7, 20, 300, 200, Probe::blank},  {3, 10, 20, 300, 200, Probe::missing},
        {4, 0, 0, 800, 600, Probe::untried},    {5, 10, 20, 300, 200, Probe::blank},
        {6, 10, 20, 300, 200, Probe::blank},    {7, 10, 20, 300, 200, Probe::untried},
        {8, -5.5, 0, 800, 600, Probe::untried},
    };
    EXPECT_EQ(walk.candidates, expected);
    EXPECT_EQ(server.imageRequests, (std::vector<std::uint32_t>{1, 3, 5, 6}));

    // Without debug the same walk writes nothing.
    std::ostringstream quiet;
    EXPECT_FALSE(WindowCapture::completionWalk(server, {50, 50}, base, 2, false, quiet).target);
    EXPECT_EQ(quiet.str(), "");
}

TEST(WindowCaptureTest, TransparentWindowOverAnotherOfTheSameFrameIsPassedOver)
{
    const Rect base{100, 100, 400, 300};
    ScriptedWindowServer server;
    server.list = std::vector<WindowListEntry>{
        ScriptedWindowServer::window(21, {101, 99, 400, 300}), // a transparent overlay window
        ScriptedWindowServer::window(22, {100, 101, 401, 300}),
        ScriptedWindowServer::window(23, {100, 100, 400, 300}), // never reached
    };
    server.images[21] = filled(800, 600, Qt::transparent);
    const QImage content = filled(802, 600, QColor(30, 120, 200));
    server.images[22] = content;
    server.images[23] = filled(800, 600, Qt::white);

    std::ostringstream log;
    const auto walk = WindowCapture::completionWalk(server, {300, 300}, base, 2, true, log);
    ASSERT_TRUE(walk.target);
    // The listed rectangle, not the base that was asked for.
    EXPECT_EQ(*walk.target, (WindowCapture::CompletionTarget{22, {100, 101, 401, 300}, content}));
    EXPECT_EQ(log.str(), "picklog walk id=21 rect=101,99,400,300 probe=blank px=800x600\n"
                         "picklog walk id=22 rect=100,101,401,300 probe=ok px=802x600\n");
    const std::vector<Candidate> expected{{21, 101, 99, 400, 300, Probe::blank},
                                          {22, 100, 101, 401, 300, Probe::ok}};
    EXPECT_EQ(walk.candidates, expected);
    EXPECT_EQ(server.imageRequests, (std::vector<std::uint32_t>{21, 22}));
}

TEST(WindowCaptureTest, AnImageOfAnotherSizeThanItsBoundsIsNoImageOfTheWindow)
{
    struct Case {
        const char* what;
        Rect frame;
        double density;
        QSize image;
        bool taken;
    };
    const Case cases[] = {
        {"exactly the bounds at 2x", {100, 100, 400, 300}, 2, {800, 600}, true},
        {"exactly the bounds at 1x", {100, 100, 400, 300}, 1, {400, 300}, true},
        {"a third of a point at 1.5x rounds to the pixel", {100, 100, 400.6667, 300}, 1.5, {601, 450}, true},
        {"the frame with invisible borders", {100, 100, 400, 300}, 1, {420, 318}, false},
        {"one pixel short", {100, 100, 400, 300}, 2, {800, 599}, false},
        {"the 1x image of a window on a 2x display", {100, 100, 400, 300}, 2, {400, 300}, false},
    };
    for (const Case& c : cases) {
        ScriptedWindowServer server;
        server.list = std::vector<WindowListEntry>{ScriptedWindowServer::window(5, c.frame)};
        server.images[5] = filled(c.image.width(), c.image.height(), Qt::white);
        std::ostringstream log;
        const auto walk = WindowCapture::completionWalk(server, {200, 200}, c.frame, c.density, true, log);
        EXPECT_EQ(walk.target.has_value(), c.taken) << c.what << "\n" << log.str();
        if (!c.taken) {
            const QSize expected = WindowCapture::pixelSize(c.frame, c.density);
            EXPECT_EQ(log.str(), "picklog walk id=5 probe=missing px=" + std::to_string(c.image.width()) +
                                     "x" + std::to_string(c.image.height()) +
                                     " expected=" + std::to_string(expected.width()) + "x" +
                                     std::to_string(expected.height()) + "\n")
                << c.what;
        }
    }
}

} // namespace
