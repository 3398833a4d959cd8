// KWinScreenshot against what a real KWin does not do on cue: pixels handed over in every 32-bit
// layout KWin may choose, answers that do not fit the output, and a KWin played by the test on a
// bus of its own that writes more than a pipe holds before it answers, writes too much, falls
// silent or never finishes. (tests/kwin runs it against a real KWin.)
#include "wlclient/KWinScreenshot.h"

#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"
#include "support/FileBytes.h"
#include "support/Process.h"

#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// A new, empty file for a frozen image.
int newKWinFrozenFile(const QTemporaryDir& folder, const QString& name)
{
    return ::open(folder.filePath(name).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  0600);
}

std::uint8_t kwinPixelByte(int x, int y, int channel)
{
    return std::uint8_t(x * 7 + y * 13 + channel * 50);
}

/// width × height pixels as KWin would send them in a QImage format: every pixel's red, green
/// and blue told apart by its place, the alpha 0x80 (a reader must not keep it), rows padded to
/// stride with 0xee.
std::vector<std::uint8_t> kwinPixels(int width, int height, int stride, bool redFirst)
{
    std::vector<std::uint8_t> bytes(std::size_t(stride) * height, 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + std::size_t(y) * stride + std::size_t(x) * 4;
            const std::uint8_t red = kwinPixelByte(x, y, 0), green = kwinPixelByte(x, y, 1),
                               blue = kwinPixelByte(x, y, 2);
            p[0] = redFirst ? red : blue;
            p[1] = green;
            p[2] = redFirst ? blue : red;
            p[3] = 0x80;
        }
    return bytes;
}

/// The frozen file holds the pixels of kwinPixels as the format promises: the colours in place,
/// opaque.
::testing::AssertionResult holdsKWinPixels(const std::string& path, int width, int height)
{
    const std::optional<QImage> frozen = FrozenImage::loadFrozenImage(path);
    if (!frozen)
        return ::testing::AssertionFailure() << "no frozen image at " << path;
    if (frozen->size() != QSize(width, height))
        return ::testing::AssertionFailure() << "size " << frozen->width() << " × " << frozen->height();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = frozen->pixel(x, y);
            if (qRed(pixel) != kwinPixelByte(x, y, 0) || qGreen(pixel) != kwinPixelByte(x, y, 1) ||
                qBlue(pixel) != kwinPixelByte(x, y, 2) || qAlpha(pixel) != 0xff)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << pixel;
        }
    return ::testing::AssertionSuccess();
}

const WaylandScreen::Output kwinSmallOutput{"Small-1", 0, 0, 40, 30, 1, std::nullopt};

struct KWinFrozenCase {
    const char* name;
    std::int64_t format;
    bool redFirst;
};

void PrintTo(const KWinFrozenCase& c, std::ostream* out)
{
    *out << c.name;
}

class KWinFrozenLayoutTest : public testing::TestWithParam<KWinFrozenCase> {};

TEST_P(KWinFrozenLayoutTest, WritesEachLayoutAsBlueGreenRedAndOpaque)
{
    QTemporaryDir folder;
    const int fd = newKWinFrozenFile(folder, "out.pam");
    ASSERT_GE(fd, 0);
    // A 2× output's device pixels, with rows padded by 8 bytes.
    const WaylandScreen::Output output{"Dense-1", 0, 0, 20, 15, 2, std::nullopt};
    const auto pixels = kwinPixels(40, 30, 40 * 4 + 8, GetParam().redFirst);
    const auto written =
        KWinScreenshot::writeFrozen({"raw", 40, 30, 40 * 4 + 8, GetParam().format}, pixels, output, fd);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<WaylandScreen::Copied>(written)) << std::get<std::string>(written);
    EXPECT_EQ(std::get<WaylandScreen::Copied>(written).width, 40);
    EXPECT_EQ(std::get<WaylandScreen::Copied>(written).height, 30);
    EXPECT_TRUE(holdsKWinPixels(folder.filePath("out.pam").toStdString(), 40, 30));
}

INSTANTIATE_TEST_SUITE_P(
    QImageFormats, KWinFrozenLayoutTest,
    testing::Values(KWinFrozenCase{"RGB32", 4, false}, KWinFrozenCase{"ARGB32", 5, false},
                    KWinFrozenCase{"ARGB32Premultiplied", 6, false}, KWinFrozenCase{"RGBX8888", 16, true},
                    KWinFrozenCase{"RGBA8888", 17, true}, KWinFrozenCase{"RGBA8888Premultiplied", 18, true}),
    [](const testing::TestParamInfo<KWinFrozenCase>& info) { return info.param.name; });

struct KWinRefusedCase {
    const char* name;
    KWinScreenshot::Announced announced;
    /// Bytes sent: the announced rows unless set.
    std::optional<std::size_t> bytes;
    const char* reason;
};

void PrintTo(const KWinRefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class KWinFrozenRefusalTest : public testing::TestWithParam<KWinRefusedCase> {};

TEST_P(KWinFrozenRefusalTest, RefusesWhatDoesNotFitTheOutputAndWritesNothing)
{
    const KWinRefusedCase& c = GetParam();
    QTemporaryDir folder;
    const int fd = newKWinFrozenFile(folder, "out.pam");
    ASSERT_GE(fd, 0);
    const std::size_t size =
        c.bytes.value_or(std::size_t(std::max<std::int64_t>(0, c.announced.stride * c.announced.height)));
    const std::vector<std::uint8_t> pixels(std::min<std::size_t>(size, 1 << 24), 0x40);
    const auto written = KWinScreenshot::writeFrozen(c.announced, pixels, kwinSmallOutput, fd);
    struct stat file {};
    ::fstat(fd, &file);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    EXPECT_EQ(std::get<std::string>(written), c.reason);
    EXPECT_EQ(file.st_size, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KWinFrozenRefusalTest,
    testing::Values(
        KWinRefusedCase{"Png", {"png", 40, 30, 160, 5}, std::nullopt, "KWin 送来的不是原始像素（png）"},
        KWinRefusedCase{"SixteenBitPixels",
                        {"raw", 40, 30, 80, 7},
                        std::nullopt,
                        "不支持 KWin 送来的像素格式（QImage 格式 7）"},
        KWinRefusedCase{
            "Indexed", {"raw", 40, 30, 40, 3}, std::nullopt, "不支持 KWin 送来的像素格式（QImage 格式 3）"},
        KWinRefusedCase{"WiderThanTheOutput",
                        {"raw", 41, 30, 164, 5},
                        std::nullopt,
                        "KWin 送来的图大小不对（41 × 30，显示器 Small-1 最大 40 × 30）"},
        KWinRefusedCase{"TallerThanTheOutput",
                        {"raw", 40, 31, 160, 5},
                        std::nullopt,
                        "KWin 送来的图大小不对（40 × 31，显示器 Small-1 最大 40 × 30）"},
        KWinRefusedCase{"Empty",
                        {"raw", 0, 30, 0, 5},
                        std::nullopt,
                        "KWin 送来的图大小不对（0 × 30，显示器 Small-1 最大 40 × 30）"},
        KWinRefusedCase{"RowsShorterThanTheirPixels",
                        {"raw", 40, 30, 156, 5},
                        std::nullopt,
                        "KWin 送来的图每行字节数不对（宽 40，每行 156 字节）"},
        KWinRefusedCase{"RowsFarLongerThanTheirPixels",
                        {"raw", 40, 30, 160 + 68, 5},
                        std::nullopt,
                        "KWin 送来的图每行字节数不对（宽 40，每行 228 字节）"},
        KWinRefusedCase{"RowsMissing",
                        {"raw", 40, 30, 160, 5},
                        160 * 29,
                        "KWin 送来的像素字节数不对（收到 4640，应为 4800）"},
        KWinRefusedCase{"BytesBeyondTheRows",
                        {"raw", 40, 30, 160, 5},
                        160 * 30 + 1,
                        "KWin 送来的像素字节数不对（收到 4801，应为 4800）"}),
    [](const testing::TestParamInfo<KWinRefusedCase>& info) { return info.param.name; });

/// KWin as the test plays it, on the test's own bus from a thread of its own: the version, and
/// CaptureScreen answered as the script says.
class FakeKWin {
public:
    struct Script {
        KWinScreenshot::Announced announced;
        std::vector<std::uint8_t> pixels;
        /// Writes every pixel (blocking, as KWin does) before it answers.
        bool writesFirst = false;
        /// Takes the call and never answers it.
        bool silent = false;
        /// Keeps its end of the pipe open after writing.
        bool keepsPipe = false;
    };

    FakeKWin(const std::string& address, Script script) : script(std::move(script))
    {
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
            return;
        if (sd_bus_add_object_vtable(bus, nullptr, "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                     vtable, this) < 0 ||
            sd_bus_request_name(bus, "org.kde.KWin", 0) < 0)
            return;
        started = true;
        worker = std::thread([this] { run(); });
    }

    ~FakeKWin()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        for (sd_bus_message* call : unanswered)
            sd_bus_message_unref(call);
        for (const int fd : keptPipes)
            ::close(fd);
        sd_bus_flush_close_unref(bus);
    }
    FakeKWin(const FakeKWin&) = delete;
    FakeKWin& operator=(const FakeKWin&) = delete;

    bool ok() const { return started; }

private:
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", 4u);
    }

    static int captureScreen(sd_bus_message* call, void* data, sd_bus_error*)
    {
        auto* self = static_cast<FakeKWin*>(data);
        const Script& script = self->script;
        const char* name = nullptr;
        int pipe = -1;
        if (sd_bus_message_read(call, "s", &name) < 0 || sd_bus_message_skip(call, "a{sv}") < 0 ||
            sd_bus_message_read(call, "h", &pipe) < 0)
            return -EINVAL;
        // The message owns its copy of the pipe: this one is ours.
        pipe = ::fcntl(pipe, F_DUPFD_CLOEXEC, 3);
        if (script.silent) {
            self->unanswered.push_back(sd_bus_message_ref(call));
            self->keptPipes.push_back(pipe);
            return 1;
        }
        if (script.writesFirst)
            self->write(pipe);
        const KWinScreenshot::Announced& a = script.announced;
        sd_bus_reply_method_return(call, "a{sv}", 5, "type", "s", a.type.c_str(), "width", "u",
                                   std::uint32_t(a.width), "height", "u", std::uint32_t(a.height), "stride",
                                   "u", std::uint32_t(a.stride), "format", "u", std::uint32_t(a.format));
        sd_bus_flush(self->bus);
        if (!script.writesFirst)
            self->write(pipe);
        if (script.keepsPipe)
            self->keptPipes.push_back(pipe);
        else
            ::close(pipe);
        return 1;
    }

    /// Writes the script's pixels until they are all written or the reader has gone.
    void write(int pipe)
    {
        std::size_t done = 0;
        while (done < script.pixels.size()) {
            const ssize_t put = ::write(pipe, script.pixels.data() + done, script.pixels.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return;
            done += std::size_t(put);
        }
    }

    void run()
    {
        // A reader that leaves makes the write fail, not the test program end.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (!stopping) {
            if (sd_bus_process(bus, nullptr) > 0)
                continue;
            sd_bus_wait(bus, 100000);
        }
    }

    static const sd_bus_vtable vtable[];

    Script script;
    sd_bus* bus = nullptr;
    std::vector<sd_bus_message*> unanswered;
    std::vector<int> keptPipes;
    std::atomic<bool> stopping{false};
    std::thread worker;
    bool started = false;
};

const sd_bus_vtable FakeKWin::vtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CaptureScreen", "sa{sv}h", "a{sv}", captureScreen, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

/// A session bus of the test's own that starts nothing.
class KWinStandInTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(folder.isValid());
        const std::string socket = folder.filePath("bus").toStdString();
        writeFile(folder.filePath("bus.conf").toStdString(),
                  "<busconfig><type>session</type><listen>unix:path=" + socket +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        bus = std::make_unique<BackgroundProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--nofork",
                                     "--config-file=" + folder.filePath("bus.conf").toStdString()});
        ASSERT_TRUE(pollUntil([&] { return std::filesystem::is_socket(socket); }, 10000));
        address = "unix:path=" + socket;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    /// What copyInto made of the fake KWin's answer for output: the frozen file's path, or the reason.
    std::variant<std::string, std::string> copy(FakeKWin::Script script, const WaylandScreen::Output& output)
    {
        FakeKWin kwin(address, std::move(script));
        EXPECT_TRUE(kwin.ok());
        auto opened = KWinScreenshot::open();
        if (const auto* message = std::get_if<std::string>(&opened))
            return std::variant<std::string, std::string>(std::in_place_index<1>, *message);
        const std::string path = folder.filePath("out.pam").toStdString();
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const auto copied = std::get<std::unique_ptr<KWinScreenshot>>(opened)->copyInto(output, fd);
        ::close(fd);
        if (const auto* message = std::get_if<std::string>(&copied))
            return std::variant<std::string, std::string>(std::in_place_index<1>, *message);
        return std::variant<std::string, std::string>(std::in_place_index<0>, path);
    }

    QTemporaryDir folder;
    std::unique_ptr<BackgroundProcess> bus;
    std::string address;
};

/// A 1280 × 800 output and its 4 MB of pixels, far more than a pipe holds.
const WaylandScreen::Output kwinLargeOutput{"Large-1", 0, 0, 1280, 800, 1, std::nullopt};

FakeKWin::Script kwinLargeScript(bool writesFirst)
{
    FakeKWin::Script script;
    script.announced = {"raw", 1280, 800, 1280 * 4, 5};
    script.pixels = kwinPixels(1280, 800, 1280 * 4, false);
    script.writesFirst = writesFirst;
    return script;
}

TEST_F(KWinStandInTest, ReadsThePixelsWhileWaitingForTheAnswerWhicheverComesFirst)
{
    for (const bool writesFirst : {true, false}) {
        SCOPED_TRACE(writesFirst ? "pixels first" : "answer first");
        const auto copied = copy(kwinLargeScript(writesFirst), kwinLargeOutput);
        ASSERT_EQ(copied.index(), 0u) << std::get<1>(copied);
        EXPECT_TRUE(holdsKWinPixels(std::get<0>(copied), 1280, 800));
    }
}

TEST_F(KWinStandInTest, StopsReadingWhenMoreComesThanTheOutputHas)
{
    // The answer would come only after the pixels, far too many of them for a 40 × 30 output.
    const auto copied = copy(kwinLargeScript(true), kwinSmallOutput);
    ASSERT_EQ(copied.index(), 1u);
    EXPECT_EQ(std::get<1>(copied), "KWin 送来的像素比显示器 Small-1 的还多（超过 6720 字节）");
}

TEST_F(KWinStandInTest, GivesUpOnAKWinThatFallsSilent)
{
    FakeKWin::Script silent;
    silent.silent = true;
    const auto unanswered = copy(silent, kwinSmallOutput);
    ASSERT_EQ(unanswered.index(), 1u);
    EXPECT_EQ(std::get<1>(unanswered), "KWin 没有应答");

    FakeKWin::Script unfinished;
    unfinished.announced = {"raw", 40, 30, 160, 5};
    unfinished.pixels = kwinPixels(40, 30, 160, false);
    unfinished.pixels.resize(160 * 10);
    unfinished.keepsPipe = true;
    const auto stalled = copy(unfinished, kwinSmallOutput);
    ASSERT_EQ(stalled.index(), 1u);
    EXPECT_EQ(std::get<1>(stalled), "KWin 没有送完像素");
}

TEST_F(KWinStandInTest, SaysWhenThereIsNoKWinToAsk)
{
    const auto absent = KWinScreenshot::open();
    ASSERT_TRUE(std::holds_alternative<std::string>(absent));
    EXPECT_EQ(std::get<std::string>(absent), "会话总线上没有 KWin");

    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.filePath("no-bus").toStdString()).c_str(), 1);
    const auto unreachable = KWinScreenshot::open();
    ASSERT_TRUE(std::holds_alternative<std::string>(unreachable));
    EXPECT_EQ(std::get<std::string>(unreachable).rfind("连不上会话总线", 0), 0u)
        << std::get<std::string>(unreachable);
}

} // namespace
