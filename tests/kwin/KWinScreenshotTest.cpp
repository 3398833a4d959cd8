// KWin's screenshot interface as the capture uses it, on a real headless KWin with a 1× and a 2×
// output, each showing a coloured window: the frozen files hold each output's device pixels,
// exactly what KWin shows (read beside us with QtDBus); a missing output and a program without
// its desktop entry are refused with reasons a person can act on.
#include "wlclient/KWinScreenshot.h"

#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"
#include "support/KWinSession.h"
#include "wlclient/WaylandScreen.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QColor leftColour("#c04020");
const QColor rightColour("#2060a0");

/// A 400 × 300 window on the 1× output and a 300 × 200 one on the 2× output.
KWinSession::Options twoOutputs()
{
    KWinSession::Options options;
    options.scales = {1, 2};
    options.windows = {{"Left", QRect(100, 100, 400, 300)}, {"Right", QRect(1380, 100, 300, 200)}};
    return options;
}

/// What open() opened, or nothing after a failure that says why.
template <typename T> std::unique_ptr<T> opened(std::variant<std::unique_ptr<T>, std::string> result)
{
    if (const auto* message = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << *message;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<T>>(result));
}

/// A new, empty frozen file in folder.
int newFile(const QTemporaryDir& folder, const QString& name)
{
    return ::open(folder.filePath(name).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  0600);
}

class KWinScreenshotTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!KWinSession::available())
            return;
        session = new KWinSession(twoOutputs());
        if (!session->ok())
            return;
        left = session->showWindow("Left", leftColour).release();
        right = session->showWindow("Right", rightColour).release();
    }
    static void TearDownTestSuite()
    {
        delete left;
        delete right;
        delete session;
        left = right = nullptr;
        session = nullptr;
    }

    void SetUp() override
    {
        if (!KWinSession::available())
            GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
        ASSERT_TRUE(session && session->ok()) << (session ? session->failure() : "");
        ASSERT_TRUE(left && right) << "the windows never showed";
        setenv("WAYLAND_DISPLAY", session->display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", session->busAddress().c_str(), 1);
        ASSERT_TRUE(folder.isValid());
    }

    static inline KWinSession* session = nullptr;
    static inline BackgroundProcess* left = nullptr;
    static inline BackgroundProcess* right = nullptr;
    QTemporaryDir folder;
};

TEST_F(KWinScreenshotTest, KWinsOutputsLieSideBySideAtTheirScales)
{
    const auto connection = opened(WaylandScreen::Connection::open());
    ASSERT_TRUE(connection);
    const std::vector<WaylandScreen::Output> expected{
        {KWinSession::outputName(0), 0, 0, 1280, 800, 1, WaylandScreen::DeviceSize{1280, 800}},
        {KWinSession::outputName(1), 1280, 0, 640, 400, 2, WaylandScreen::DeviceSize{1280, 800}},
    };
    EXPECT_EQ(connection->outputs(), expected);
    // KWin lets no client copy outputs the wlroots way: the capture has to ask it over the bus.
    EXPECT_FALSE(connection->canCopy());
}

TEST_F(KWinScreenshotTest, CopiesEachOutputAtItsDevicePixelsAsKWinShowsIt)
{
    auto connection = opened(WaylandScreen::Connection::open());
    ASSERT_TRUE(connection);
    const auto kwin = opened(KWinScreenshot::open());
    ASSERT_TRUE(kwin);
    // Each window's middle, in its output's device pixels.
    const std::vector<std::pair<QPoint, QColor>> middles{{QPoint(300, 250), leftColour},
                                                         {QPoint(2 * 250, 2 * 200), rightColour}};
    ASSERT_EQ(connection->outputs().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const WaylandScreen::Output& output = connection->outputs()[i];
        SCOPED_TRACE(output.name);
        const QString name = QString("monitor-%1.pam").arg(i + 1);
        const int fd = newFile(folder, name);
        ASSERT_GE(fd, 0);
        const auto copied = kwin->copyInto(output, fd);
        ::close(fd);
        ASSERT_TRUE(std::holds_alternative<WaylandScreen::Copied>(copied)) << std::get<std::string>(copied);
        EXPECT_EQ(std::get<WaylandScreen::Copied>(copied).width, 1280);
        EXPECT_EQ(std::get<WaylandScreen::Copied>(copied).height, 800);

        const std::optional<QImage> frozen =
            FrozenImage::loadFrozenImage(folder.filePath(name).toStdString());
        ASSERT_TRUE(frozen);
        ASSERT_EQ(frozen->size(), QSize(1280, 800));
        EXPECT_EQ(frozen->pixelColor(middles[i].first), middles[i].second);
        const QImage shown = session->screenshot(output.name);
        ASSERT_EQ(shown.size(), frozen->size());
        EXPECT_TRUE(*frozen == shown) << "the frozen pixels differ from KWin's";

        // Every unused byte is 0xff, as the frozen format promises.
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.size(), FrozenRaw::headerBytes + 1280 * 800 * 4);
        bool opaque = true;
        for (qsizetype at = FrozenRaw::headerBytes + 3; opaque && at < bytes.size(); at += 4)
            opaque = static_cast<unsigned char>(bytes[at]) == 0xff;
        EXPECT_TRUE(opaque);
    }
    // The second copy through the same connection is the 2× output's, not the first one's again.
    const auto first = FrozenImage::loadFrozenImage(folder.filePath("monitor-1.pam").toStdString());
    const auto second = FrozenImage::loadFrozenImage(folder.filePath("monitor-2.pam").toStdString());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->pixelColor(middles[1].first), rightColour);
    EXPECT_NE(second->pixelColor(middles[0].first), leftColour);
}

TEST_F(KWinScreenshotTest, SaysWhichOutputKWinDoesNotHave)
{
    const auto kwin = opened(KWinScreenshot::open());
    ASSERT_TRUE(kwin);
    const int fd = newFile(folder, "gone.pam");
    ASSERT_GE(fd, 0);
    const auto copied = kwin->copyInto({"Virtual-7", 0, 0, 1280, 800, 1, std::nullopt}, fd);
    struct stat written {};
    ::fstat(fd, &written);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(copied));
    EXPECT_EQ(std::get<std::string>(copied), "KWin 找不到显示器 Virtual-7");
    EXPECT_EQ(written.st_size, 0);
}

// A program without a desktop entry that asks for the interface (here the test program itself,
// on a KWin of its own) learns what is missing, with its own path to put into the entry.
TEST(KWinScreenshotRefusalTest, AProgramWithoutItsDesktopEntryLearnsWhatIsMissing)
{
    if (!KWinSession::available())
        GTEST_SKIP() << "kwin_wayland (or kscreen-doctor) is not installed";
    KWinSession::Options options;
    options.screenshotPrograms = {};
    KWinSession session(options);
    ASSERT_TRUE(session.ok()) << session.failure();
    setenv("WAYLAND_DISPLAY", session.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().c_str(), 1);
    auto connection = opened(WaylandScreen::Connection::open());
    ASSERT_TRUE(connection && !connection->outputs().empty());
    const auto kwin = opened(KWinScreenshot::open());
    ASSERT_TRUE(kwin) << "KWin offers the interface to everyone; only the copy is refused";
    QTemporaryDir folder;
    const int fd = newFile(folder, "refused.pam");
    ASSERT_GE(fd, 0);
    const auto copied = kwin->copyInto(connection->outputs().front(), fd);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(copied));
    EXPECT_EQ(std::get<std::string>(copied),
              "KWin 不允许本程序截屏：缺少允许它的桌面文件（应装有 mirrowen-capture.desktop，其中 Exec=" +
                  KWinSession::ownProgram() +
                  "，并写有 X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2）");
}

} // namespace
