// X11WindowServer on a real X server with openbox: two client windows started at known places,
// read back as the window list (front to back, decorated frames, names, owners) and as images.
#include "x11/X11WindowServer.h"

#include "support/XSession.h"

#include <QImage>

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

class X11WindowServerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XSession::Options options;
        options.width = 1280;
        options.height = 800;
        session = new XSession(options);
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(session && session->ok()) << "no X session"; }
    void TearDown() override
    {
        for (auto& p : clients)
            p->stop();
        clients.clear();
        // Wait until the clients are gone, so the next case starts on an empty desktop.
        XSession::waitFor(
            [&] { return server().windowList().value_or(std::vector<WindowListEntry>{}).empty(); }, 5000);
    }

    /// Starts an X client and waits until the window manager lists it with its frame extents.
    BackgroundProcess& start(const std::string& program, const std::vector<std::string>& arguments,
                             size_t listedAfter)
    {
        clients.push_back(
            std::make_unique<BackgroundProcess>("/usr/bin/" + program, arguments, session->options()));
        EXPECT_TRUE(XSession::waitFor(
            [&] {
                const auto list = server().windowList();
                return list && list->size() == listedAfter && list->front().bounds &&
                       list->front().bounds->width > 0 && list->front().ownerName;
            },
            10000))
            << program << " not listed";
        // openbox sets the frame extents as it maps the frame: let it settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return *clients.back();
    }

    X11WindowServer& server()
    {
        if (!windowServer)
            windowServer = std::make_unique<X11WindowServer>(session->display());
        return *windowServer;
    }

    static XSession* session;
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    std::unique_ptr<X11WindowServer> windowServer;
};

XSession* X11WindowServerTest::session = nullptr;

TEST_F(X11WindowServerTest, ListsClientsFrontToBackWithDecoratedFramesNamesAndOwners)
{
    ASSERT_TRUE(server().connected());
    BackgroundProcess& message = start("xmessage", {"-geometry", "300x200+100+100", "hello"}, 1);
    BackgroundProcess& clock = start("xclock", {"-geometry", "200x150+250+200"}, 2);

    auto list = server().windowList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const WindowListEntry top = (*list)[0]; // copies: the list is read again below
    const WindowListEntry below = (*list)[1];

    EXPECT_EQ(top.name, "xclock");
    EXPECT_EQ(top.ownerName, "XClock");
    EXPECT_EQ(top.ownerPID, clock.pid());
    EXPECT_EQ(top.layer, 0);
    EXPECT_EQ(below.name, "xmessage");
    EXPECT_EQ(below.ownerName, "Xmessage");
    EXPECT_EQ(below.ownerPID, message.pid());
    EXPECT_EQ(below.layer, 0);

    // The frames hold the clients and openbox's decorations: a title bar above, borders around.
    ASSERT_TRUE(top.bounds && below.bounds);
    const Rect clientOfMessage{0, 0, 300, 200};
    EXPECT_GT(below.bounds->height, clientOfMessage.height + 10);
    EXPECT_GE(below.bounds->width, clientOfMessage.width);
    EXPECT_EQ(below.bounds->origin(), Point(100, 100)); // north-west gravity: the frame's corner
    EXPECT_EQ(top.bounds->origin(), Point(250, 200));
    EXPECT_EQ(top.bounds->height - 150, below.bounds->height - 200); // the same decorations

    // Raising the lower window reverses the order.
    session->xdotool({"windowactivate", "--sync", std::to_string(*below.number)});
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            list = server().windowList();
            return list && list->size() == 2 && (*list)[0].number == below.number;
        },
        5000));
    EXPECT_EQ((*list)[1].number, top.number);
    EXPECT_EQ((*list)[0].bounds, below.bounds);
}

TEST_F(X11WindowServerTest, MinimizedWindowsAreNotListed)
{
    start("xmessage", {"-geometry", "300x200+100+100", "hello"}, 1);
    start("xclock", {"-geometry", "200x150+250+200"}, 2);
    const auto list = server().windowList();
    ASSERT_TRUE(list && list->size() == 2);
    session->xdotool({"windowminimize", "--sync", std::to_string(*list->front().number)});
    ASSERT_TRUE(XSession::waitFor(
        [&] { return server().windowList().value_or(std::vector<WindowListEntry>{}).size() == 1; }, 5000));
    EXPECT_EQ(server().windowList()->front().number, (*list)[1].number);
}

TEST_F(X11WindowServerTest, ImageOfAPartlyCoveredWindowHasItsOwnFrameSize)
{
    start("xmessage", {"-geometry", "300x200+100+100", "hello"}, 1);
    start("xclock", {"-geometry", "200x150+250+200", "-bg", "red"}, 2);
    ASSERT_TRUE(server().redirectExistingWindows());
    const auto list = server().windowList();
    ASSERT_TRUE(list && list->size() == 2);
    const WindowListEntry& covered = (*list)[1];

    const std::optional<QImage> image = server().windowImage(*covered.number);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), covered.bounds->width);
    EXPECT_EQ(image->height(), covered.bounds->height);
    image->save("/tmp/mirrowen-gui-window-image.png");
    // (261, 233) is the red corner of the clock on screen; the message's own image has its white
    // text area there.
    ASSERT_TRUE(session->waitForPixel(
        261, 233, [](const QColor& c) { return c.red() > 200 && c.green() < 60; }, 5000));
    const QColor underClock = image->pixelColor(261 - 100, 233 - 100);
    EXPECT_GT(underClock.green(), 200) << underClock.name().toStdString();
    EXPECT_GT(underClock.blue(), 200);

    // The top window comes back at its own size too; an id that is no window does not come back.
    const std::optional<QImage> topImage = server().windowImage(*list->front().number);
    ASSERT_TRUE(topImage);
    EXPECT_EQ(topImage->size(), QSize(int(list->front().bounds->width), int(list->front().bounds->height)));
    EXPECT_FALSE(server().windowImage(0x7ffffff0));
}

} // namespace
