// A Wayland compositor's outputs as the capture sees them, on a real headless sway with a 1×
// and a 2× output: their layout, and their pixels copied into frozen files that hold exactly
// what the compositor shows (grim reads the same screen beside us).
#include "wlclient/WaylandScreen.h"

#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"
#include "support/WaylandSession.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class WaylandScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!WaylandSession::available())
            return;
        WaylandSession::Options options;
        options.outputs = {{1280, 800, 0, 0, 1}, {1600, 1000, 1280, 0, 2}};
        session = new WaylandSession(options);
        if (!session->ok())
            return;
        // One colour per output, so that a copy of the wrong one shows.
        session->swaymsg({"output", WaylandSession::outputName(0), "bg", "#c04020", "solid_color"});
        session->swaymsg({"output", WaylandSession::outputName(1), "bg", "#2060a0", "solid_color"});
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        if (!WaylandSession::available())
            GTEST_SKIP() << "sway is not installed";
        ASSERT_TRUE(session && session->ok()) << (session ? session->failure() : "");
        setenv("WAYLAND_DISPLAY", session->display().c_str(), 1);
    }

    static std::unique_ptr<WaylandScreen::Connection> connect()
    {
        auto opened = WaylandScreen::Connection::open();
        if (const auto* message = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *message;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<WaylandScreen::Connection>>(opened));
    }

    static inline WaylandSession* session = nullptr;
};

TEST_F(WaylandScreenTest, ListsTheOutputsWhereTheyLieInTheLayout)
{
    const auto connection = connect();
    ASSERT_TRUE(connection);
    const std::vector<WaylandScreen::Output> expected{
        {WaylandSession::outputName(0), 0, 0, 1280, 800, 1, WaylandScreen::DeviceSize{1280, 800}},
        {WaylandSession::outputName(1), 1280, 0, 800, 500, 2, WaylandScreen::DeviceSize{1600, 1000}},
    };
    EXPECT_EQ(connection->outputs(), expected);
    EXPECT_TRUE(connection->canCopy());
}

TEST_F(WaylandScreenTest, CopiesEachOutputIntoAFrozenFileAsTheCompositorShowsIt)
{
    const auto connection = connect();
    ASSERT_TRUE(connection);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] {
            return session->screenshot(WaylandSession::outputName(1)).pixelColor(10, 10) == QColor("#2060a0");
        },
        5000))
        << "the second output never showed its background";
    for (std::size_t i = 0; i < connection->outputs().size(); ++i) {
        SCOPED_TRACE(connection->outputs()[i].name);
        const std::string path = folder.filePath(QString("monitor-%1.pam").arg(i + 1)).toStdString();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const auto copied = connection->copyInto(i, fd);
        ::close(fd);
        ASSERT_TRUE(std::holds_alternative<WaylandScreen::Copied>(copied)) << std::get<std::string>(copied);

        const std::optional<QImage> frozen = FrozenImage::loadFrozenImage(path);
        ASSERT_TRUE(frozen);
        const QImage shown =
            session->screenshot(connection->outputs()[i].name).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frozen->size(), shown.size());
        EXPECT_EQ(frozen->size(), QSize(std::get<WaylandScreen::Copied>(copied).width,
                                        std::get<WaylandScreen::Copied>(copied).height));
        EXPECT_TRUE(*frozen == shown) << "the frozen pixels differ from grim's";

        // Every unused byte is 0xff, as the frozen format promises.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        bool opaque = true;
        for (qsizetype at = FrozenRaw::headerBytes + 3; opaque && at < bytes.size(); at += 4)
            opaque = static_cast<unsigned char>(bytes[at]) == 0xff;
        EXPECT_TRUE(opaque);
    }
    EXPECT_EQ(FrozenImage::loadFrozenImage(folder.filePath("monitor-1.pam").toStdString())->size(),
              QSize(1280, 800));
    EXPECT_EQ(FrozenImage::loadFrozenImage(folder.filePath("monitor-2.pam").toStdString())->size(),
              QSize(1600, 1000));
}

TEST_F(WaylandScreenTest, SaysWhatFails)
{
    const auto connection = connect();
    ASSERT_TRUE(connection);
    QTemporaryDir folder;
    const std::string path = folder.filePath("x.pam").toStdString();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const auto missing = connection->copyInto(7, fd);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "没有这个显示器");

    setenv("WAYLAND_DISPLAY", folder.filePath("no-such-socket").toLocal8Bit().constData(), 1);
    const auto refused = WaylandScreen::Connection::open();
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "连不上 Wayland 合成器");
}

} // namespace
