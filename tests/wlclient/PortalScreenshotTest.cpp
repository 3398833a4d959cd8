// The desktop portal's screenshot as the capture takes it: on a real headless sway with the real
// portal (xdg-desktop-portal with its wlr backend) the picture of a 1× and a 2× output comes out
// per output at each one's device size, the 2× one exactly as screencopy copies it, and the file
// the portal left is gone; portals the test plays itself on its own bus refuse, cancel, fail,
// stay silent, quit, are forged by a third party or name files that must not be read or removed,
// and each time the capture is told why.
#include "wlclient/PortalScreenshot.h"

#include "png/FrozenImage.h"
#include "support/FakePortal.h"
#include "support/FileBytes.h"
#include "support/PortalSession.h"
#include "support/WaylandSession.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/// A file for one frozen image in folder; its descriptor, which the caller closes.
int frozenFile(const QTemporaryDir& folder, const std::string& name)
{
    const std::string path = folder.filePath(QString::fromStdString(name)).toStdString();
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

/// The index-th output copied by copy() into a frozen file of folder, loaded back; nothing (and
/// a failure) when it refuses.
std::optional<QImage>
frozen(const QTemporaryDir& folder, const std::string& name,
       const std::function<std::variant<WaylandScreen::Copied, std::string>(int fd)>& copy)
{
    const int fd = frozenFile(folder, name);
    EXPECT_GE(fd, 0);
    const auto copied = copy(fd);
    ::close(fd);
    if (const auto* message = std::get_if<std::string>(&copied)) {
        ADD_FAILURE() << *message;
        return std::nullopt;
    }
    std::optional<QImage> image =
        FrozenImage::loadFrozenImage(folder.filePath(QString::fromStdString(name)).toStdString());
    EXPECT_TRUE(image);
    if (image) {
        EXPECT_EQ(image->size(), QSize(std::get<WaylandScreen::Copied>(copied).width,
                                       std::get<WaylandScreen::Copied>(copied).height));
    }
    return image;
}

const QColor shownFirst("#c04020");
const QColor shownSecond("#2060a0");
const QColor shownSquare("#30c060");

class PortalScreenshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!WaylandSession::available() || !PortalSession::available())
            GTEST_SKIP() << "sway or the desktop portal is not installed";
        WaylandSession::Options options;
        options.outputs = {{1280, 800, 0, 0, 1}, {1600, 1000, 1280, 0, 2}};
        session = std::make_unique<WaylandSession>(options);
        ASSERT_TRUE(session->ok()) << session->failure();
        ASSERT_TRUE(folder.isValid());
        // The 1× output shows a square of its own colour on its background; sway's user reads the
        // picture.
        QImage background(1280, 800, QImage::Format_RGB32);
        background.fill(shownFirst);
        QPainter(&background).fillRect(200, 150, 400, 300, shownSquare);
        const QString picture = folder.filePath("background.png");
        ASSERT_TRUE(background.save(picture));
        ::chmod(folder.path().toLocal8Bit().constData(), 0755);
        ::chmod(picture.toLocal8Bit().constData(), 0644);
        session->swaymsg({"output", WaylandSession::outputName(0), "bg", picture.toStdString(), "stretch"});
        session->swaymsg(
            {"output", WaylandSession::outputName(1), "bg", shownSecond.name().toStdString(), "solid_color"});
        ASSERT_TRUE(WaylandSession::waitFor(
            [&] {
                return session->screenshot(WaylandSession::outputName(0)).pixelColor(400, 300) ==
                           shownSquare &&
                       session->screenshot(WaylandSession::outputName(1)).pixelColor(20, 20) == shownSecond;
            },
            5000))
            << "the backgrounds never showed";
        // Not started yet: the bus starts it when the screenshot is asked for.
        portal = std::make_unique<PortalSession>(*session);
        ASSERT_TRUE(portal->ok()) << portal->failure();
        setenv("WAYLAND_DISPLAY", session->display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", portal->address().c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        portal.reset();
        session.reset();
    }

    std::unique_ptr<WaylandSession> session;
    std::unique_ptr<PortalSession> portal;
    QTemporaryDir folder;
};

TEST_F(PortalScreenshotTest, CutsThePortalsPictureIntoEachOutputAtItsDeviceSize)
{
    auto opened = WaylandScreen::Connection::open();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WaylandScreen::Connection>>(opened))
        << std::get<std::string>(opened);
    auto& connection = *std::get<std::unique_ptr<WaylandScreen::Connection>>(opened);
    ASSERT_EQ(connection.outputs().size(), 2u);
    // The portal the bus would start counts; the one running is asked.
    EXPECT_TRUE(PortalScreenshot::available());
    auto taken = PortalScreenshot::take(connection.outputs());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PortalScreenshot>>(taken))
        << std::get<std::string>(taken) << portal->failure();
    EXPECT_TRUE(PortalScreenshot::available());
    auto& screenshot = *std::get<std::unique_ptr<PortalScreenshot>>(taken);
    // xdg-desktop-portal-wlr has grim write there; the picture is read, the file is gone.
    EXPECT_FALSE(std::filesystem::exists(PortalSession::sharedShotPath));

    const std::optional<QImage> dense =
        frozen(folder, "portal-2.pam", [&](int fd) { return screenshot.copyInto(1, fd); });
    const std::optional<QImage> copied =
        frozen(folder, "screencopy-2.pam", [&](int fd) { return connection.copyInto(1, fd); });
    ASSERT_TRUE(dense && copied);
    EXPECT_EQ(dense->size(), QSize(1600, 1000));
    EXPECT_TRUE(*dense == *copied) << "the 2x output differs from what screencopy copies";

    // The 1× output comes from a picture at density 2, each of its pixels the mean of four. grim
    // enlarged it to that density smoothly, so the pixels next to an edge of the square are
    // blends: the probes keep 3 points away from them (and from the pointer at the top left).
    const std::optional<QImage> plain =
        frozen(folder, "portal-1.pam", [&](int fd) { return screenshot.copyInto(0, fd); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), QSize(1280, 800));
    for (const QPoint p : {QPoint(1279, 0), QPoint(640, 40), QPoint(0, 799), QPoint(1279, 799),
                           QPoint(196, 300), QPoint(603, 300), QPoint(400, 146), QPoint(400, 453)})
        EXPECT_EQ(plain->pixelColor(p).name().toStdString(), shownFirst.name().toStdString())
            << p.x() << "," << p.y();
    for (const QPoint p :
         {QPoint(203, 153), QPoint(596, 153), QPoint(400, 300), QPoint(203, 446), QPoint(596, 446)})
        EXPECT_EQ(plain->pixelColor(p).name().toStdString(), shownSquare.name().toStdString())
            << p.x() << "," << p.y();

    const int fd = frozenFile(folder, "none.pam");
    const auto missing = screenshot.copyInto(2, fd);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "没有这个显示器");
}

/// A 3 × 1 layout of a 1× and a 2× output (60 × 30 points) pictured at density 2: the 1× output
/// blue, the 2× one orange, the corner no output covers black.
const std::vector<WaylandScreen::Output> smallLayout{{"A", 0, 0, 40, 30, 1, std::nullopt},
                                                     {"B", 40, 0, 20, 15, 2, std::nullopt}};
const QColor smallFirst("#2040c0");
const QColor smallSecond("#e08020");

QImage smallPicture(int width = 120, int height = 60)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 80, 60, smallFirst);
    painter.fillRect(80, 0, 40, 30, smallSecond);
    return picture;
}

class PortalScreenshotFakeTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<PortalSession>();
        ASSERT_TRUE(bus->ok()) << bus->failure();
        ASSERT_TRUE(folder.isValid());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    std::string takeFails()
    {
        auto taken = PortalScreenshot::take(smallLayout);
        if (!std::holds_alternative<std::string>(taken)) {
            ADD_FAILURE() << "the screenshot was taken";
            return {};
        }
        return std::get<std::string>(taken);
    }

    std::unique_ptr<PortalSession> bus;
    QTemporaryDir folder;
};

TEST_F(PortalScreenshotFakeTest, WithoutAPortalThereIsNone)
{
    EXPECT_FALSE(PortalScreenshot::available());
    EXPECT_EQ(takeFails(), "会话总线上没有提供截图的桌面门户");

    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.filePath("no-bus").toStdString()).c_str(), 1);
    EXPECT_FALSE(PortalScreenshot::available());
    EXPECT_EQ(takeFails(), "连不上会话总线（No such file or directory）");
}

TEST_F(PortalScreenshotFakeTest, APortalThatNeverAnswersIsNotAvailable)
{
    FakePortal silent(bus->address(), FakePortal::Script::silence());
    ASSERT_TRUE(silent.ok());
    // available() has a second in all: the capture must not hang on a portal that hangs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PortalScreenshot::available());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(PortalScreenshotFakeTest, SaysWhyThePortalGaveNoPicture)
{
    const std::string forgedPath = folder.filePath("forged.png").toStdString();
    ASSERT_TRUE(smallPicture().save(QString::fromStdString(forgedPath)));
    struct Case {
        const char* name;
        FakePortal::Script script;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"the user cancelled", FakePortal::Script::answering(1), "截图被用户取消了"},
        {"the portal failed", FakePortal::Script::answering(2), "桌面门户没能截图（它回答 2：失败）"},
        {"success without a file", FakePortal::Script::answering(0), "桌面门户没有给出截图文件"},
        {"a file elsewhere", FakePortal::Script::answering(0, "sftp://example.org/shot.png"),
         "桌面门户给的截图不是本机的文件（sftp://example.org/shot.png）"},
        {"a file on another host", FakePortal::Script::answering(0, "file://example.org/tmp/shot.png"),
         "桌面门户给的截图不是本机的文件（file://example.org/tmp/shot.png）"},
        {"an escaped slash", FakePortal::Script::answering(0, "file:///tmp%2Fshot.png"),
         "桌面门户给的截图不是本机的文件（file:///tmp%2Fshot.png）"},
        // Only the portal's own answer counts: a success sent by another connection is ignored
        // and its file left alone.
        {"a forged success before the cancel",
         FakePortal::Script::forgedBefore(1, FakePortal::fileUri(forgedPath)), "截图被用户取消了"},
        {"the portal quits", FakePortal::Script::quitting(), "桌面门户在截图时退出了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal(bus->address(), c.script);
        ASSERT_TRUE(portal.ok());
        EXPECT_TRUE(PortalScreenshot::available());
        EXPECT_EQ(takeFails(), c.expected);
    }
    EXPECT_TRUE(std::filesystem::exists(forgedPath));
}

TEST_F(PortalScreenshotFakeTest, ReadsTheFileTheUriNamesAndRemovesItWhenItIsOurs)
{
    struct Case {
        const char* name;
        /// Makes the portal's file in the folder; its path.
        std::function<std::string(const QTemporaryDir&)> make;
        /// The reason, or empty when the picture is taken.
        std::string expected;
        /// The file is still there afterwards.
        bool stays;
    };
    const auto png = [](const char* name, QImage image) {
        return [name, image](const QTemporaryDir& dir) {
            const std::string path = dir.filePath(name).toStdString();
            image.save(QString::fromStdString(path), "PNG");
            return path;
        };
    };
    std::vector<Case> cases{
        {"a PNG whose name has escapes", png("Screenshot from 10:00 (100%).png", smallPicture()), "", false},
        {"not a PNG",
         [](const QTemporaryDir& dir) {
             const std::string path = dir.filePath("garbage.png").toStdString();
             writeFile(path, "not a picture at all");
             return path;
         },
         "截图文件不是能读的 PNG", false},
        {"a PNG of other proportions", png("narrow.png", smallPicture(100, 60)),
         "桌面门户的截图盖不住显示器：截图 100 × 60 与显示器的布局 60 × 30 比例不符", false},
        {"a symbolic link to a PNG",
         [png](const QTemporaryDir& dir) {
             const std::string target = png("target.png", smallPicture())(dir);
             const std::string link = dir.filePath("link.png").toStdString();
             std::filesystem::create_symlink(target, link);
             return link;
         },
         "打不开桌面门户的截图", true},
    };
    if (::geteuid() == 0)
        cases.push_back({"a PNG of another user",
                         [png](const QTemporaryDir& dir) {
                             const std::string path = png("theirs.png", smallPicture())(dir);
                             EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                             return path;
                         },
                         "", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = c.make(dir);
        FakePortal portal(bus->address(), FakePortal::Script::answering(0, FakePortal::fileUri(path)));
        ASSERT_TRUE(portal.ok());
        auto taken = PortalScreenshot::take(smallLayout);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), c.stays);
        if (!c.expected.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(taken));
            EXPECT_EQ(std::get<std::string>(taken).substr(0, c.expected.size()), c.expected)
                << std::get<std::string>(taken);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PortalScreenshot>>(taken))
            << std::get<std::string>(taken);
        auto& screenshot = *std::get<std::unique_ptr<PortalScreenshot>>(taken);
        const std::optional<QImage> first =
            frozen(dir, "first.pam", [&](int fd) { return screenshot.copyInto(0, fd); });
        const std::optional<QImage> second =
            frozen(dir, "second.pam", [&](int fd) { return screenshot.copyInto(1, fd); });
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->size(), QSize(40, 30));
        EXPECT_EQ(second->size(), QSize(40, 30));
        for (const QPoint p : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 29), QPoint(39, 29)}) {
            EXPECT_EQ(first->pixelColor(p), smallFirst) << p.x() << "," << p.y();
            EXPECT_EQ(second->pixelColor(p), smallSecond) << p.x() << "," << p.y();
        }
    }
}

} // namespace
