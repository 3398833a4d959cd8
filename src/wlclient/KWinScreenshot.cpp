// KWinScreenshot: one method call to KWin for each output, sent without waiting for its answer
// (sd_bus_call_async), while the pipe KWin writes the pixels into is drained in the same poll
// loop: KWin may answer before or after it writes, and a full pipe would stop it halfway. Nothing
// KWin sends is believed before it is checked against the output it was asked for. Every wait
// has a time limit: a KWin that stops answering fails the capture, never hangs it.
#include "wlclient/KWinScreenshot.h"

#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"
#include "wlclient/SessionBus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace KWinBus {
namespace {

/// How long KWin may take to answer, and to go on sending pixels.
constexpr std::chrono::milliseconds answerLimit(5000);

constexpr const char* service = "org.kde.KWin";
constexpr const char* objectPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* interfaceName = "org.kde.KWin.ScreenShot2";

/// Bytes a row may have beyond four a pixel (QImage pads 32-bit rows by none).
constexpr std::int64_t rowPadding = 64;

/// The QImage::Format numbers of the 32-bit layouts KWin may send.
enum ImageFormat : std::int64_t {
    formatRgb32 = 4,
    formatArgb32 = 5,
    formatArgb32Premultiplied = 6,
    formatRgbx8888 = 16,
    formatRgba8888 = 17,
    formatRgba8888Premultiplied = 18,
};

/// The read end of the pipe KWin writes the pixels into, and what came through it.
struct Drain {
    int fd = -1;
    std::size_t limit = 0;
    std::vector<std::uint8_t> bytes;
    bool ended = false;
    bool overflowed = false;
    int error = 0;

    /// Reads what is there without blocking; true when anything came or the pipe ended.
    bool read()
    {
        bool progress = false;
        while (!ended && !overflowed && error == 0) {
            const std::size_t have = bytes.size();
            const std::size_t chunk = std::min<std::size_t>(std::size_t(1) << 20, limit + 1 - have);
            bytes.resize(have + chunk);
            const ssize_t got = ::read(fd, bytes.data() + have, chunk);
            bytes.resize(have + std::size_t(std::max<ssize_t>(got, 0)));
            if (got > 0) {
                progress = true;
                overflowed = bytes.size() > limit;
            } else if (got == 0) {
                ended = progress = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR) {
                error = errno;
            }
        }
        return progress;
    }
};

/// Control characters of a text from the bus as spaces: the reason stays one line.
std::string oneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return line;
}

std::string ownPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string("mirrowen-capture");
}

/// KWin's refusal, or the bus's, in words.
std::string refusal(const sd_bus_error* error, const WaylandScreen::Output* output)
{
    const std::string_view name = error && error->name ? error->name : "";
    if (name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized")
        return "KWin 不允许本程序截屏：缺少允许它的桌面文件（应装有 mirrowen-capture.desktop，其中 Exec=" +
               ownPath() + "，并写有 X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2）";
    if (name == "org.kde.KWin.ScreenShot2.Error.InvalidScreen" && output)
        return "KWin 找不到显示器 " + oneLine(output->name);
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
        return "会话总线上没有 KWin";
    if (name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
        name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_PROPERTY ||
        name == SD_BUS_ERROR_INVALID_ARGS)
        return "KWin 没有截图接口（org.kde.KWin.ScreenShot2）";
    if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
        return "KWin 没有应答";
    return "KWin 拒绝截屏（" + oneLine(name) + "：" + oneLine(error && error->message ? error->message : "") +
           "）";
}

/// The answer's dictionary: the keys we use, every other one skipped; false when it is not a
/// dictionary of variants.
bool readAnnounced(sd_bus_message* reply, KWinScreenshot::Announced& announced)
{
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0)
        return false;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        if (sd_bus_message_read(reply, "s", &key) < 0 ||
            sd_bus_message_peek_type(reply, nullptr, &contents) < 0)
            return false;
        const std::string_view name = key ? key : "";
        const std::string_view kind = contents ? contents : "";
        int read = 0;
        if (name == "type" && kind == "s") {
            const char* type = nullptr;
            read = sd_bus_message_read(reply, "v", "s", &type);
            announced.type = type ? type : "";
        } else if ((name == "width" || name == "height" || name == "stride" || name == "format") &&
                   kind == "u") {
            std::uint32_t value = 0;
            read = sd_bus_message_read(reply, "v", "u", &value);
            (name == "width"    ? announced.width
             : name == "height" ? announced.height
             : name == "stride" ? announced.stride
                                : announced.format) = value;
        } else {
            read = sd_bus_message_skip(reply, "v");
        }
        if (read < 0 || sd_bus_message_exit_container(reply) < 0)
            return false;
    }
    return entered == 0 && sd_bus_message_exit_container(reply) >= 0;
}

/// Sends the call without waiting for its answer, and without starting KWin if it is not there;
/// a negative error number when it cannot be sent.
int send(sd_bus* bus, sd_bus_message* call, SessionBus::Slot& slot, SessionBus::Message& answer)
{
    sd_bus_message_set_auto_start(call, 0);
    return SessionBus::callAsync(bus, call, slot, answer, answerLimit);
}

/// What a capture call brought: KWin's description of the picture and the bytes it wrote.
struct Captured {
    KWinScreenshot::Announced announced;
    std::vector<std::uint8_t> bytes;
};

/// Calls `method` with the arguments `append` adds (the pipe's write end, given to it, last) and
/// reads the pipe KWin writes the picture into until KWin has answered and closed it; KWin has
/// answerLimit again whenever pixels come. `afterSent` runs once the call is on its way, and
/// `alsoAwaited` must hold too before the wait ends. More than `limit` bytes is `tooMany`; a
/// refusal names `output` where one is given.
std::variant<Captured, std::string> capture(sd_bus* bus, const char* method, std::size_t limit,
                                            const std::function<int(sd_bus_message*, int)>& append,
                                            const std::function<void()>& afterSent,
                                            const std::function<bool()>& alsoAwaited,
                                            const std::string& tooMany, const WaylandScreen::Output* output)
{
    int ends[2] = {-1, -1};
    // Only our end reads without blocking: the flag would be KWin's too on the end it writes.
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        const std::string reason = std::strerror(errno);
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
        return "建不了管道（" + reason + "）";
    }
    Drain drain;
    drain.fd = ends[0];
    drain.limit = limit;

    SessionBus::Slot slot;
    SessionBus::Message shot;
    sd_bus_message* call = nullptr;
    int made = sd_bus_message_new_method_call(bus, &call, service, objectPath, interfaceName, method);
    if (made >= 0)
        made = append(call, ends[1]);
    if (made >= 0)
        made = send(bus, call, slot, shot);
    // The message holds its own copy of the write end until it is sent: once KWin closes its
    // copy, the pipe ends.
    sd_bus_message_unref(call);
    ::close(ends[1]);
    if (made < 0) {
        ::close(ends[0]);
        return "连不上会话总线（" + std::string(std::strerror(-made)) + "）";
    }
    if (afterSent)
        afterSent();
    auto deadline = SessionBus::Clock::now() + answerLimit;
    SessionBus::Pipe pipe{drain.fd, {}};
    pipe.readable = [&] {
        if (drain.read())
            deadline = SessionBus::Clock::now() + answerLimit;
        if (drain.ended)
            pipe.fd = -1;
        return !drain.overflowed && drain.error == 0;
    };
    const auto answeredAndSent = [&] {
        return shot && (sd_bus_message_is_method_error(shot.get(), nullptr) || drain.ended) &&
               (!alsoAwaited || alsoAwaited());
    };
    const SessionBus::Waited waited = SessionBus::processUntil(bus, deadline, answeredAndSent, &pipe);
    ::close(ends[0]);
    if (drain.overflowed)
        return tooMany;
    if (drain.error != 0)
        return "读不了 KWin 送来的像素（" + std::string(std::strerror(drain.error)) + "）";
    if (waited == SessionBus::Waited::broken)
        return std::string("与 KWin 的会话总线连接断了");
    if (waited == SessionBus::Waited::timedOut)
        return shot ? std::string("KWin 没有送完像素") : std::string("KWin 没有应答");
    if (sd_bus_message_is_method_error(shot.get(), nullptr))
        return refusal(sd_bus_message_get_error(shot.get()), output);
    Captured captured;
    if (!readAnnounced(shot.get(), captured.announced))
        return std::string("看不懂 KWin 的应答");
    captured.bytes = std::move(drain.bytes);
    return captured;
}

} // namespace
} // namespace KWinBus

struct KWinScreenshot::State {
    SessionBus::Bus bus;
};

std::variant<std::unique_ptr<KWinScreenshot>, std::string> KWinScreenshot::open()
{
    auto opened = SessionBus::open(KWinBus::answerLimit);
    if (auto* reason = std::get_if<std::string>(&opened))
        return *reason;
    auto state = std::make_unique<State>();
    state->bus = std::move(std::get<SessionBus::Bus>(opened));
    sd_bus* bus = state->bus.get();
    SessionBus::Slot slot;
    SessionBus::Message version;
    sd_bus_message* call = nullptr;
    int made = sd_bus_message_new_method_call(bus, &call, KWinBus::service, KWinBus::objectPath,
                                              "org.freedesktop.DBus.Properties", "Get");
    if (made >= 0)
        made = sd_bus_message_append(call, "ss", KWinBus::interfaceName, "Version");
    if (made >= 0)
        made = KWinBus::send(bus, call, slot, version);
    sd_bus_message_unref(call);
    if (made < 0)
        return "连不上会话总线（" + std::string(std::strerror(-made)) + "）";
    const auto deadline = SessionBus::Clock::now() + KWinBus::answerLimit;
    switch (SessionBus::processUntil(bus, deadline, [&] { return bool(version); })) {
    case SessionBus::Waited::done:
        break;
    case SessionBus::Waited::timedOut:
        // Past the bus's greeting, the silence is KWin's.
        return std::string(sd_bus_is_ready(bus) > 0 ? "KWin 没有应答" : "会话总线没有应答");
    case SessionBus::Waited::broken:
        return std::string("连不上会话总线");
    }
    if (sd_bus_message_is_method_error(version.get(), nullptr))
        return KWinBus::refusal(sd_bus_message_get_error(version.get()), nullptr);
    std::uint32_t number = 0;
    if (sd_bus_message_read(version.get(), "v", "u", &number) < 0)
        return std::string("KWin 没有截图接口（org.kde.KWin.ScreenShot2）");
    return std::unique_ptr<KWinScreenshot>(new KWinScreenshot(std::move(state)));
}

KWinScreenshot::KWinScreenshot(std::unique_ptr<State> state) : state(std::move(state)) {}
KWinScreenshot::~KWinScreenshot() = default;

std::size_t KWinScreenshot::byteLimit(const WaylandScreen::Output& output)
{
    const std::int64_t scale = std::max(1, output.scale);
    const std::int64_t width =
        std::clamp<std::int64_t>(std::int64_t(output.width) * scale, 0, FrozenImage::maxSide);
    const std::int64_t height =
        std::clamp<std::int64_t>(std::int64_t(output.height) * scale, 0, FrozenImage::maxSide);
    return std::size_t((width * 4 + KWinBus::rowPadding) * height);
}

std::variant<WaylandScreen::Copied, std::string>
KWinScreenshot::writeFrozen(const Announced& announced, std::span<const std::uint8_t> pixels,
                            const WaylandScreen::Output& output, int fd)
{
    if (announced.type != "raw")
        return "KWin 送来的不是原始像素（" + KWinBus::oneLine(announced.type) + "）";
    bool redFirst = false;
    switch (announced.format) {
    case KWinBus::formatRgb32:
    case KWinBus::formatArgb32:
    case KWinBus::formatArgb32Premultiplied:
        break;
    case KWinBus::formatRgbx8888:
    case KWinBus::formatRgba8888:
    case KWinBus::formatRgba8888Premultiplied:
        redFirst = true;
        break;
    default:
        return "不支持 KWin 送来的像素格式（QImage 格式 " + std::to_string(announced.format) + "）";
    }
    // The output's device pixels bound the picture: its logical size times its buffer scale (a
    // fractional scale rounds up to the next whole one there).
    const std::int64_t scale = std::max(1, output.scale);
    const std::int64_t maxWidth =
        std::min<std::int64_t>(std::int64_t(output.width) * scale, FrozenImage::maxSide);
    const std::int64_t maxHeight =
        std::min<std::int64_t>(std::int64_t(output.height) * scale, FrozenImage::maxSide);
    const std::int64_t width = announced.width, height = announced.height, stride = announced.stride;
    if (width < 1 || height < 1 || width > maxWidth || height > maxHeight)
        return "KWin 送来的图大小不对（" + std::to_string(width) + " × " + std::to_string(height) +
               "，显示器 " + KWinBus::oneLine(output.name) + " 最大 " + std::to_string(maxWidth) + " × " +
               std::to_string(maxHeight) + "）";
    if (stride < width * 4 || stride > width * 4 + KWinBus::rowPadding)
        return "KWin 送来的图每行字节数不对（宽 " + std::to_string(width) + "，每行 " +
               std::to_string(stride) + " 字节）";
    const auto expected = std::size_t(stride * height);
    if (pixels.size() != expected)
        return "KWin 送来的像素字节数不对（收到 " + std::to_string(pixels.size()) + "，应为 " +
               std::to_string(expected) + "）";

    FrozenRaw::Writer writer(fd, int(width), int(height));
    std::vector<std::uint8_t> swapped(redFirst ? std::size_t(width) * 4 : 0);
    bool written = true;
    for (std::int64_t y = 0; written && y < height; ++y) {
        const std::uint8_t* row = pixels.data() + std::size_t(y * stride);
        if (redFirst) {
            for (std::size_t i = 0; i < swapped.size(); i += 4) {
                swapped[i] = row[i + 2];
                swapped[i + 1] = row[i + 1];
                swapped[i + 2] = row[i];
            }
            row = swapped.data();
        }
        written = writer.addRow(row);
    }
    written = written && writer.finish();
    if (!written)
        return "写不了冻结图（" + (writer.error().empty() ? std::string("行数不对") : writer.error()) + "）";
    return WaylandScreen::Copied{int(width), int(height)};
}

std::variant<WaylandScreen::Copied, std::string> KWinScreenshot::copyInto(const WaylandScreen::Output& output,
                                                                          int fd)
{
    const std::size_t limit = byteLimit(output);
    auto captured = KWinBus::capture(
        state->bus.get(), "CaptureScreen", limit,
        [&](sd_bus_message* call, int pipe) {
            return sd_bus_message_append(call, "sa{sv}h", output.name.c_str(), 2, "include-cursor", "b", 0,
                                         "native-resolution", "b", 1, pipe);
        },
        {}, {},
        "KWin 送来的像素比显示器 " + KWinBus::oneLine(output.name) + " 的还多（超过 " +
            std::to_string(limit) + " 字节）",
        &output);
    if (const auto* failure = std::get_if<std::string>(&captured))
        return *failure;
    const KWinBus::Captured& pixels = std::get<KWinBus::Captured>(captured);
    return writeFrozen(pixels.announced, pixels.bytes, output, fd);
}

std::variant<KWinScreenshot::WindowPixels, std::string> KWinScreenshot::copyWindow(const std::string& handle,
                                                                                   std::int64_t maxWidth,
                                                                                   std::int64_t maxHeight,
                                                                                   int paintX, int paintY)
{
    maxWidth = std::clamp<std::int64_t>(maxWidth, 0, FrozenImage::maxSide);
    maxHeight = std::clamp<std::int64_t>(maxHeight, 0, FrozenImage::maxSide);
    // KWin takes a window's picture in its next paint of an output, and repaints for the window
    // alone only where it shows: a window that others (the overlay) cover entirely would wait
    // for a paint that never comes. One pixel of an output, asked right after, is painted for
    // sure; its four bytes fit the pipe, which stays open until KWin has answered.
    sd_bus* bus = state->bus.get();
    int nudge[2] = {-1, -1};
    SessionBus::Slot nudgeSlot;
    SessionBus::Message nudged;
    const auto askForOnePixel = [&] {
        if (::pipe2(nudge, O_CLOEXEC) != 0)
            return;
        sd_bus_message* area = nullptr;
        int asked = sd_bus_message_new_method_call(bus, &area, KWinBus::service, KWinBus::objectPath,
                                                   KWinBus::interfaceName, "CaptureArea");
        if (asked >= 0)
            asked = sd_bus_message_append(area, "iiuua{sv}h", paintX, paintY, 1u, 1u, 1, "include-cursor",
                                          "b", 0, nudge[1]);
        if (asked >= 0)
            asked = KWinBus::send(bus, area, nudgeSlot, nudged);
        sd_bus_message_unref(area);
        ::close(nudge[1]);
        if (asked < 0) {
            ::close(nudge[0]);
            nudge[0] = -1;
        }
    };
    struct NudgeEnd {
        int& fd;
        ~NudgeEnd()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } const nudgeEnd{nudge[0]};
    auto captured = KWinBus::capture(
        bus, "CaptureWindow", std::size_t((maxWidth * 4 + KWinBus::rowPadding) * maxHeight),
        [&](sd_bus_message* call, int pipe) {
            return sd_bus_message_append(call, "sa{sv}h", handle.c_str(), 4, "include-cursor", "b", 0,
                                         "include-decoration", "b", 1, "include-shadow", "b", 0,
                                         "native-resolution", "b", 1, pipe);
        },
        askForOnePixel, [&] { return nudgeEnd.fd < 0 || bool(nudged); }, "KWin 送来的窗口像素太多", nullptr);
    if (const auto* failure = std::get_if<std::string>(&captured))
        return *failure;
    KWinBus::Captured& taken = std::get<KWinBus::Captured>(captured);
    WindowPixels pixels;
    pixels.announced = taken.announced;
    const Announced& a = pixels.announced;
    switch (a.format) {
    case KWinBus::formatRgb32:
    case KWinBus::formatArgb32:
    case KWinBus::formatArgb32Premultiplied:
    case KWinBus::formatRgbx8888:
    case KWinBus::formatRgba8888:
    case KWinBus::formatRgba8888Premultiplied:
        break;
    default:
        return "不支持 KWin 送来的像素格式（QImage 格式 " + std::to_string(a.format) + "）";
    }
    if (a.type != "raw" || a.width < 1 || a.height < 1 || a.width > maxWidth || a.height > maxHeight ||
        a.stride < a.width * 4 || a.stride > a.width * 4 + KWinBus::rowPadding ||
        taken.bytes.size() != std::size_t(a.stride * a.height))
        return std::string("KWin 送来的窗口图与它的应答不符");
    pixels.bytes = std::move(taken.bytes);
    return pixels;
}
