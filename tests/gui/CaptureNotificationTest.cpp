// The notification after a capture, shown by a real notification server (dunst) on a session bus
// of the test's own: what it says and shows, what its default action opens, and a capture that
// finds no server or no bus at all, which must end exactly as without notifications.
#include "support/DatedNames.h"
#include "support/XSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

/// What the root window shows, and so what a capture of the screen holds.
const QColor screenColour(0x20, 0xc0, 0x40);

class CaptureNotificationTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new XSession({});
        if (session->ok())
            session->tool("xsetroot", {"-solid", screenColour.name().toStdString()});
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(session && session->ok()) << "no X session";
        ASSERT_TRUE(home.isValid());
        for (const char* folder : {"runtime", "config", "bin"})
            ASSERT_TRUE(QDir(home.path()).mkpath(folder));
        // The opener the notification's action reaches: it writes down what it was asked to open.
        QFile opener(home.filePath("bin/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + home.filePath("opened").toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // dunst offers a notification's other actions through dmenu; this one picks the folder.
        QFile menu(home.filePath("bin/dmenu"));
        ASSERT_TRUE(menu.open(QIODevice::WriteOnly));
        menu.write("#!/bin/sh\ngrep '在文件夹中显示'\n");
        menu.close();
        menu.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The system's settings (a user's file replaces them whole), with that menu.
        QFile system("/etc/xdg/dunst/dunstrc");
        ASSERT_TRUE(system.open(QIODevice::ReadOnly));
        QString settings = QString::fromUtf8(system.readAll());
        settings.replace(QRegularExpression("\\n\\s*dmenu\\s*=[^\\n]*"),
                         "\n    dmenu = " + home.filePath("bin/dmenu"));
        ASSERT_TRUE(settings.contains(home.filePath("bin/dmenu")));
        ASSERT_TRUE(QDir(home.path()).mkpath("config/dunst"));
        QFile dunstrc(home.filePath("config/dunst/dunstrc"));
        ASSERT_TRUE(dunstrc.open(QIODevice::WriteOnly));
        dunstrc.write(settings.toUtf8());
        dunstrc.close();
    }

    void TearDown() override
    {
        if (server)
            server->stop();
        if (bus)
            bus->stop();
        // Every notifier has ended by itself once its notification is gone.
        EXPECT_TRUE(XSession::waitFor([] { return notifiers().empty(); }, 10000));
    }

    /// A session bus that activates nothing (a listen element is required; --address wins), with
    /// dunst on it when withServer is set.
    void startBus(bool withServer)
    {
        const QString config = home.filePath("bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        const std::string socket = home.filePath("runtime/bus").toStdString();
        busAddress = "unix:path=" + socket;
        bus = std::make_unique<BackgroundProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + config.toStdString(),
                                                             "--nofork", "--address=" + busAddress});
        ASSERT_TRUE(
            XSession::waitFor([&] { return QFileInfo::exists(QString::fromStdString(socket)); }, 10000));
        if (!withServer)
            return;
        server = std::make_unique<BackgroundProcess>("/usr/bin/dunst", std::vector<std::string>{}, options());
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                return dunstctl({"count", "displayed"}).exitCode == 0;
            },
            10000))
            << "dunst never answered";
    }

    /// The environment of a capture: this case's home, runtime folder, bus and opener.
    ProcessOptions options() const
    {
        ProcessOptions o = session->options();
        o.env.push_back({"HOME", home.path().toStdString()});
        o.env.push_back({"XDG_CONFIG_HOME", home.filePath("config").toStdString()});
        o.env.push_back({"XDG_RUNTIME_DIR", home.filePath("runtime").toStdString()});
        o.env.push_back({"PATH", home.filePath("bin").toStdString() + ":/usr/bin:/bin"});
        if (busAddress.empty())
            o.unset.push_back("DBUS_SESSION_BUS_ADDRESS");
        else
            o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", busAddress});
        return o;
    }

    ProcessResult dunstctl(const std::vector<std::string>& arguments) const
    {
        ProcessOptions o = options();
        o.timeoutMs = 10000;
        return runProcess("/usr/bin/dunstctl", arguments, o);
    }

    /// Notifications shown and then closed, newest first, as dunst keeps them.
    std::vector<QJsonObject> history() const
    {
        const ProcessResult r = dunstctl({"history"});
        std::vector<QJsonObject> shown;
        const QJsonArray all =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["data"].toArray()[0].toArray();
        for (const QJsonValue& entry : all) {
            QJsonObject fields;
            const QJsonObject raw = entry.toObject();
            for (auto it = raw.begin(); it != raw.end(); ++it)
                fields[it.key()] = it.value().toObject()["data"];
            shown.push_back(fields);
        }
        return shown;
    }

    int displayed() const { return std::atoi(dunstctl({"count", "displayed"}).out.c_str()); }

    static std::vector<int> notifiers()
    {
        return processesOnDisplay(session->display(), [](const std::string& commandLine) {
            return commandLine.find("mirrowen-notify") != std::string::npos;
        });
    }

    /// A capture of the whole screen ended by key (Return writes out, ctrl+c copies).
    ProcessResult capture(const std::string& out, const std::string& key) const
    {
        BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--out", out, "--mode", "screen"}, options());
        EXPECT_TRUE(
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000))
            << "the overlay never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // painted, the keyboard grabbed
        session->xdotool({"key", key});
        const ProcessResult r = capture.wait(15000);
        EXPECT_FALSE(r.timedOut) << "mirrowen-capture did not end";
        return r;
    }

    std::string opened() const
    {
        QFile file(home.filePath("opened"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "";
    }

    static inline XSession* session = nullptr;
    QTemporaryDir home;
    std::string busAddress;
    std::unique_ptr<BackgroundProcess> bus;
    std::unique_ptr<BackgroundProcess> server;
};

TEST_F(CaptureNotificationTest, AWrittenCaptureIsAnnouncedWithItsNameAndImageAndItsDefaultActionOpensIt)
{
    startBus(true);
    // A name that a URI must escape (a space, Chinese) and that markup would take apart.
    const QString out = home.filePath("截图 <一>&.png");
    const ProcessResult r = capture(out.toStdString(), "Return");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out.toStdString() + "\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";

    // The picture is the capture: the screen's colour where dunst draws the image, at the left
    // of its window, and dunst's own background at the right.
    const std::vector<std::string> windows = session->visibleWindows("Dunst");
    ASSERT_EQ(windows.size(), 1u);
    const ProcessResult geometry = session->tool("xdotool", {"getwindowgeometry", "--shell", windows[0]});
    std::map<QString, int> at;
    for (const QString& line : QString::fromStdString(geometry.out).split('\n'))
        if (const QStringList pair = line.split('='); pair.size() == 2)
            at[pair[0]] = pair[1].toInt();
    const int x = at["X"], y = at["Y"], width = at["WIDTH"], height = at["HEIGHT"];
    ASSERT_GT(width, 100);
    const QImage screen = session->screenshot();
    EXPECT_EQ(screen.pixelColor(x + width / 5, y + height / 2), screenColour);
    EXPECT_NE(screen.pixelColor(x + width * 9 / 10, y + height / 2), screenColour);
    EXPECT_EQ(opened(), "") << "nothing is opened before it is asked for";

    // The default action (a click on the notification) opens the file by its URI.
    ASSERT_EQ(dunstctl({"action", "0"}).exitCode, 0);
    ASSERT_TRUE(XSession::waitFor([&] { return !opened().empty(); }, 10000)) << "nothing was opened";
    EXPECT_EQ(opened(), QUrl::fromLocalFile(out).toString(QUrl::FullyEncoded).toStdString() + "\n");
    EXPECT_TRUE(XSession::waitFor([] { return notifiers().empty(); }, 10000)) << "the notifier stayed";

    // dunst keeps a notification in its history once it is closed.
    ASSERT_EQ(dunstctl({"close"}).exitCode, 0);
    const std::vector<QJsonObject> shown = history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["appname"].toString(), "MirrowenShot");
    EXPECT_EQ(shown[0]["summary"].toString(), "截图已保存");
    EXPECT_EQ(shown[0]["body"].toString(), "截图 &lt;一&gt;&amp;.png"); // as markup: the name itself
    EXPECT_EQ(shown[0]["icon_path"].toString(), out);
}

TEST_F(CaptureNotificationTest, ClosingTheNotificationEndsTheNotifierAndOpensNothing)
{
    startBus(true);
    const ProcessResult r = capture(home.filePath("out.png").toStdString(), "Return");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";
    ASSERT_EQ(notifiers().size(), 1u) << "the notifier waits for the action";
    ASSERT_EQ(dunstctl({"close"}).exitCode, 0);
    EXPECT_TRUE(XSession::waitFor([] { return notifiers().empty(); }, 10000)) << "the notifier stayed";
    EXPECT_EQ(opened(), "");
}

// The overlay tells which of its other endings it took; the notification says so, and has no
// picture and nothing to wait for.
TEST_F(CaptureNotificationTest, ACopyOrAPinIsAnnouncedAsSuchWithoutPictureOrAction)
{
    struct Case {
        const char* key;
        const char* summary;
    };
    for (const Case& c : {Case{"ctrl+c", "截图已复制"}, Case{"p", "截图已钉在屏幕上"}}) {
        SCOPED_TRACE(c.key);
        startBus(true);
        const QString out = home.filePath("out.png");
        const ProcessResult r = capture(out.toStdString(), c.key);
        ASSERT_EQ(r.exitCode, 40) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(QFileInfo::exists(out));
        ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";
        EXPECT_TRUE(XSession::waitFor([] { return notifiers().empty(); }, 10000)) << "nothing to wait for";
        ASSERT_EQ(dunstctl({"close"}).exitCode, 0);
        const std::vector<QJsonObject> shown = history();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["summary"].toString(), c.summary);
        EXPECT_EQ(shown[0]["body"].toString(), "");
        EXPECT_EQ(shown[0]["icon_path"].toString(), "");
        // The pin window is the pin's business: it goes, and the next case starts afresh.
        for (const int pin : processesOnDisplay(session->display(), [](const std::string& commandLine) {
                 return commandLine.find(std::string("--pin") + '\0') != std::string::npos;
             }))
            ::kill(pin, SIGTERM);
        server->stop();
        bus->stop();
        server.reset();
        bus.reset();
    }
}

// Without --out the overlay names the file (beside a taken name), and the notification names
// and shows that file.
TEST_F(CaptureNotificationTest, ADatedCaptureIsAnnouncedByTheNameTheOverlayChose)
{
    startBus(true);
    const QString pictures = home.filePath("Pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(takeDatedNames(pictures, 30));
    BackgroundProcess run(MIRROWEN_CAPTURE_BIN, {"--mode", "screen"}, options());
    ASSERT_TRUE(
        XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->xdotool({"key", "Return"});
    const ProcessResult r = run.wait(15000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("-2.png\n")) << r.out;
    const QString written = QString::fromStdString(r.out.substr(0, r.out.size() - 1));
    ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";
    ASSERT_EQ(dunstctl({"close"}).exitCode, 0);
    const std::vector<QJsonObject> shown = history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["summary"].toString(), "截图已保存");
    EXPECT_EQ(shown[0]["body"].toString(), QFileInfo(written).fileName());
    EXPECT_EQ(shown[0]["icon_path"].toString(), written);
}

/// A file manager on the bus: records the ShowItems calls it answers.
class FileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        calls.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    std::vector<QStringList> calls;
};

// "Show in folder" asks the desktop's file manager to show the file, and opens the folder where
// no file manager answers.
TEST_F(CaptureNotificationTest, ShowInFolderAsksTheFileManagerElseOpensTheFolder)
{
    for (const bool withFileManager : {true, false}) {
        SCOPED_TRACE(withFileManager ? "a file manager" : "no file manager");
        startBus(true);
        FileManager manager;
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(busAddress), "files");
        if (withFileManager) {
            ASSERT_TRUE(connection.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
            ASSERT_TRUE(connection.registerService("org.freedesktop.FileManager1"));
        }
        const QString out = home.filePath("里 面/out 1.png");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(out).absolutePath()));
        const ProcessResult r = capture(out.toStdString(), "Return");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";
        ASSERT_EQ(dunstctl({"context"}).exitCode, 0);
        const bool ended = XSession::waitFor(
            [] {
                QCoreApplication::processEvents();
                return notifiers().empty();
            },
            10000);
        EXPECT_TRUE(ended) << "the action never came";
        if (withFileManager) {
            ASSERT_EQ(manager.calls.size(), 1u);
            EXPECT_EQ(manager.calls[0], QStringList{QUrl::fromLocalFile(out).toString(QUrl::FullyEncoded)});
            EXPECT_EQ(opened(), "");
        } else {
            EXPECT_TRUE(manager.calls.empty());
            EXPECT_EQ(opened(), QUrl::fromLocalFile(QFileInfo(out).absolutePath())
                                        .toString(QUrl::FullyEncoded)
                                        .toStdString() +
                                    "\n");
        }
        connection.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("files");
        QFile::remove(home.filePath("opened"));
        server->stop();
        bus->stop();
        server.reset();
        bus.reset();
    }
}

TEST_F(CaptureNotificationTest, NotifyFalseInTheSettingsShowsNothing)
{
    startBus(true);
    ASSERT_TRUE(QDir(home.path()).mkpath("config/mirrowen"));
    QFile settings(home.filePath("config/mirrowen/capture.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("notify=false\n");
    settings.close();
    const QString out = home.filePath("out.png");
    const ProcessResult r = capture(out.toStdString(), "Return");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out.toStdString() + "\n");
    // A notifier, once started, waits for the notification's actions: none was started.
    EXPECT_TRUE(notifiers().empty());
    EXPECT_EQ(displayed(), 0);
}

// Without a server, or without a bus, the capture ends as it always did: its code, its line, its
// file, nothing on standard error, and no bus started for it.
TEST_F(CaptureNotificationTest, WithoutAServerOrABusTheCaptureEndsAsWithoutNotifications)
{
    for (const bool withBus : {true, false}) {
        SCOPED_TRACE(withBus ? "a bus without a server" : "no bus at all");
        if (withBus)
            startBus(false);
        const QString out = home.filePath(withBus ? "bus.png" : "none.png");
        const ProcessResult r = capture(out.toStdString(), "Return");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, out.toStdString() + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(QImage(out).size(), QSize(1920, 1080));
        EXPECT_TRUE(XSession::waitFor([] { return notifiers().empty(); }, 10000)) << "the notifier stayed";
        const std::vector<int> launched =
            processesOnDisplay(session->display(), [](const std::string& commandLine) {
                return commandLine.starts_with("dbus-launch") ||
                       commandLine.find("dbus-daemon") != std::string::npos;
            });
        EXPECT_TRUE(launched.empty()) << "a bus was started";
        if (bus) {
            bus->stop();
            bus.reset();
            busAddress.clear();
        }
    }
}

/// An override-redirect window at (x, y) showing `image`, on screen while the object lives.
class PictureWindow {
public:
    PictureWindow(const std::string& display, const QImage& picture, int x, int y)
        : connection(xcb_connect(display.c_str(), nullptr))
    {
        const QImage image = picture.convertToFormat(QImage::Format_RGB32); // the server's layout
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, std::uint16_t(image.width()),
                          std::uint16_t(image.height()));
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        for (int top = 0; top < image.height(); top += 32) {
            const int rows = std::min(32, image.height() - top);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(image.width()),
                          std::uint16_t(rows), 0, std::int16_t(top), 0, screen->root_depth,
                          std::uint32_t(rows * image.bytesPerLine()), image.constScanLine(top));
        }
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t values[] = {pixmap, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(image.width()), std::uint16_t(image.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, window);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~PictureWindow() { xcb_disconnect(connection); }
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;

private:
    xcb_connection_t* connection;
};

// mirrowen-capture --ocr end to end: a window of text on screen, Return, and its text is on the
// clipboard and standard output, 40, announced with its first line.
TEST_F(CaptureNotificationTest, ATextCaptureCopiesTheTextOnScreenAndAnnouncesItsFirstLine)
{
    QImage text(640, 120, QImage::Format_RGB32);
    text.fill(Qt::white);
    QPainter painter(&text);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QPointF(20, 45), QStringLiteral("文件已保存到桌面，共三个附件。"));
    painter.drawText(QPointF(20, 90), QStringLiteral("Your changes have been saved."));
    painter.end();
    const PictureWindow window(session->display(), text, 300, 200);
    startBus(true);
    BackgroundProcess capture(MIRROWEN_CAPTURE_BIN, {"--ocr"}, options());
    ASSERT_TRUE(XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000))
        << "the overlay never showed";
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // painted, the keyboard grabbed
    session->xdotool({"mousemove", "290", "190", "mousedown", "1"});
    session->xdotool({"mousemove", "600", "280"});
    session->xdotool({"mousemove", "950", "330", "mouseup", "1"});
    session->xdotool({"key", "Return"});
    const ProcessResult r = capture.wait(30000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 40) << r.err;
    const std::string expected = "文件已保存到桌面，共三个附件。\nYour changes have been saved.";
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(session->tool("xclip", {"-selection", "clipboard", "-o"}).out, expected);
    ASSERT_TRUE(XSession::waitFor([&] { return displayed() == 1; }, 10000)) << "no notification showed";
    ASSERT_EQ(dunstctl({"close"}).exitCode, 0);
    const std::vector<QJsonObject> shown = history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["summary"].toString(), "文字已复制");
    EXPECT_EQ(shown[0]["body"].toString(), "文件已保存到桌面，共三个附件。");
}

} // namespace
