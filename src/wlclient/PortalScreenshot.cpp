// PortalScreenshot: the portal's request pattern over sd-bus. The answer comes as a Response signal
// on a request object whose path follows from our unique name and a token of ours, so we listen
// there before asking; only the portal's own answer on the handle it returned counts. Every wait
// is our own loop with a deadline (sd-bus's own waits may be far longer). The picture is read
// with libpng's simplified API, whole, then cut by LayoutPicture.
#include "wlclient/PortalScreenshot.h"

#include "png/FrozenRaw.h"
#include "wlclient/LayoutPicture.h"
#include "wlclient/ScreenshotPermission.h"
#include "wlclient/SessionBus.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <png.h>
#include <string_view>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace DesktopPortal {
namespace {

using SessionBus::Clock;
using SessionBus::Message;
using SessionBus::microsecondsLeft;
using SessionBus::processUntil;
using SessionBus::Slot;
using SessionBus::Waited;

constexpr const char* service = "org.freedesktop.portal.Desktop";
constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

/// How long available() may take in all, and a look into the permission store.
constexpr std::chrono::milliseconds askLimit(1000);
/// How long the portal may take to hand over its picture where it asks nobody: a large desktop
/// takes seconds to encode (7–9 s at 6400 × 2160).
constexpr std::chrono::seconds answerLimit(20);
/// How long it may take where it first asks the user: GNOME's portal gives its dialog 25 s and then
/// gives up without a word, so a little more.
constexpr std::chrono::seconds dialogLimit(30);

/// The largest picture file read, and the most pixels decoded (1 GiB of them).
constexpr off_t fileLimit = off_t(512) << 20;
constexpr std::uint64_t pixelLimit = std::uint64_t(1) << 28;
constexpr std::uint32_t sideLimit = 65536;

/// The reply to a call (an error reply included) within the deadline; nothing when none came.
Message callBefore(sd_bus* bus, sd_bus_message* call, Clock::time_point deadline)
{
    Message reply;
    Slot pending;
    if (SessionBus::callAsync(bus, call, pending, reply,
                              std::chrono::microseconds(microsecondsLeft(deadline))) < 0)
        return {};
    processUntil(bus, deadline, [&] { return bool(reply); });
    return reply;
}

/// The reply to a method call within the deadline, unless it is an error; append() adds the
/// arguments.
Message answerTo(sd_bus* bus, const char* destination, const char* path, const char* interface,
                 const char* member, Clock::time_point deadline,
                 const std::function<int(sd_bus_message*)>& append = {})
{
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0)
        return {};
    const Message call(raw);
    if (append && append(call.get()) < 0)
        return {};
    Message reply = callBefore(bus, call.get(), deadline);
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr))
        return {};
    return reply;
}

/// What the portal answered on our request, and what else happened meanwhile.
struct Waiting {
    /// The portal's unique name and the request's path, once its reply told them.
    std::string owner;
    std::string handle;
    /// Response signals heard on our request paths, from anyone, before they are weighed.
    std::vector<Message> responses;
    bool matchRefused = false;
    bool portalGone = false;

    bool answered = false;
    std::uint32_t response = 2;
    std::string uri;
};

int heardResponse(sd_bus_message* signal, void* data, sd_bus_error*)
{
    static_cast<Waiting*>(data)->responses.emplace_back(sd_bus_message_ref(signal));
    return 0;
}

int heardOwnerChange(sd_bus_message* signal, void* data, sd_bus_error*)
{
    auto* waiting = static_cast<Waiting*>(data);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // Only the owner that took our request matters; its name is known once its reply is read,
    // before any later signal is handled.
    if (sd_bus_message_read(signal, "sss", &name, &before, &after) >= 0 && name &&
        std::strcmp(name, service) == 0 && before && !waiting->owner.empty() && waiting->owner == before)
        waiting->portalGone = true;
    return 0;
}

int matchInstalled(sd_bus_message* reply, void* data, sd_bus_error*)
{
    if (sd_bus_message_is_method_error(reply, nullptr))
        static_cast<Waiting*>(data)->matchRefused = true;
    return 1;
}

/// The uri of a Response's results; empty when it has none (or not as a string).
std::string uriOf(sd_bus_message* signal)
{
    std::string uri;
    if (sd_bus_message_enter_container(signal, 'a', "{sv}") < 0)
        return uri;
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_read(signal, "s", &key) < 0 ||
            sd_bus_message_peek_type(signal, &type, &contents) < 0)
            return uri;
        const char* value = nullptr;
        if (std::strcmp(key, "uri") == 0 && contents && std::strcmp(contents, "s") == 0) {
            if (sd_bus_message_read(signal, "v", "s", &value) < 0)
                return uri;
            uri = value ? value : "";
        } else if (sd_bus_message_skip(signal, "v") < 0) {
            return uri;
        }
        if (sd_bus_message_exit_container(signal) < 0)
            return uri;
    }
    return uri;
}

/// Weighs the responses heard so far: the first from the portal itself on its handle answers.
void weigh(Waiting& waiting)
{
    if (waiting.answered || waiting.owner.empty())
        return;
    for (const Message& signal : waiting.responses) {
        const char* sender = sd_bus_message_get_sender(signal.get());
        const char* path = sd_bus_message_get_path(signal.get());
        if (!sender || !path || waiting.owner != sender || waiting.handle != path)
            continue;
        std::uint32_t response = 2;
        if (sd_bus_message_read(signal.get(), "u", &response) >= 0 && response == 0)
            waiting.uri = uriOf(signal.get());
        waiting.response = response;
        waiting.answered = true;
        return;
    }
    waiting.responses.clear();
}

/// A match rule for Response on one request path (an object path has no quotes to escape).
std::string responseRule(const std::string& path)
{
    return "type='signal',interface='" + std::string(requestInterface) + "',member='Response',path='" + path +
           "'";
}

/// Our unique name as the portal writes it into request paths: without the colon, dots as _.
std::string senderPart(const char* unique)
{
    std::string part(unique[0] == ':' ? unique + 1 : unique);
    for (char& c : part)
        if (c == '.')
            c = '_';
    return part;
}

/// A token of our own for the request path: this process, and a count within it.
std::string requestToken()
{
    static std::atomic<unsigned> counter{0};
    return "mirrowen_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

/// The local path of a file:// uri (host empty or localhost), percent-escapes decoded; nothing
/// for any other uri, one with a query or fragment, an escaped NUL or slash, or a .. step.
std::optional<std::string> localPath(const std::string& uri)
{
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const std::string rest = uri.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = slash; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '?' || c == '#')
            return std::nullopt;
        if (c != '%') {
            path += c;
            continue;
        }
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0) || (high == 2 && low == 15))
            return std::nullopt;
        path += char(high * 16 + low);
        i += 2;
    }
    if (path.find("/../") != std::string::npos || path.ends_with("/.."))
        return std::nullopt;
    return path;
}

/// Removes the file at path when it is still the regular file of ours that was read (the same
/// device and inode, by lstat: a symbolic link put in its place is left alone).
void removeLeftover(const std::string& path, const struct stat& read)
{
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_uid == ::geteuid() &&
        now.st_dev == read.st_dev && now.st_ino == read.st_ino)
        ::unlink(path.c_str());
}

struct Picture {
    std::unique_ptr<std::uint8_t[]> pixels;
    int width = 0;
    int height = 0;
};

/// The whole of a regular file of at most fileLimit bytes.
std::variant<std::vector<std::uint8_t>, std::string> readWhole(int fd, const struct stat& status)
{
    if (status.st_size > fileLimit)
        return "截图文件太大（" + std::to_string(status.st_size) + " 字节）";
    std::vector<std::uint8_t> bytes(std::size_t(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "读不了截图文件（" + std::string(std::strerror(errno)) + "）";
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

/// The PNG in bytes as blue, green, red and alpha, within the size limits.
std::variant<Picture, std::string> decodePng(const std::vector<std::uint8_t>& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const auto failure = [&](const std::string& what) {
        const std::string message = what + "（" + image.message + "）";
        png_image_free(&image);
        return message;
    };
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return failure("截图文件不是能读的 PNG");
    if (image.width == 0 || image.height == 0 || image.width > sideLimit || image.height > sideLimit ||
        std::uint64_t(image.width) * image.height > pixelLimit) {
        const std::string size = std::to_string(image.width) + " × " + std::to_string(image.height);
        png_image_free(&image);
        return "截图太大（" + size + "）";
    }
    image.format = PNG_FORMAT_BGRA;
    Picture picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.pixels.reset(new std::uint8_t[std::size_t(image.width) * 4 * image.height]);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.get(), 0, nullptr))
        return failure("截图文件坏了");
    png_image_free(&image);
    return picture;
}

/// The picture at a path the portal named, which must be a regular file: it is read whole and
/// then removed, whatever it held, when it is ours.
std::variant<Picture, std::string> readAndRemove(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return "打不开桌面门户的截图 " + path + "（" + std::strerror(errno) + "）";
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return "桌面门户的截图 " + path + " 不是普通文件";
    }
    auto bytes = readWhole(fd, status);
    ::close(fd);
    removeLeftover(path, status);
    if (const auto* message = std::get_if<std::string>(&bytes))
        return *message;
    return decodePng(std::get<std::vector<std::uint8_t>>(bytes));
}

} // namespace
} // namespace DesktopPortal

struct PortalScreenshot::State {
    std::vector<WaylandScreen::Output> outputs;
    LayoutPicture::Cover cover;
    DesktopPortal::Picture picture;
};

bool PortalScreenshot::available()
{
    using namespace DesktopPortal;
    const auto deadline = Clock::now() + askLimit;
    auto opened = SessionBus::open(askLimit);
    if (!std::holds_alternative<SessionBus::Bus>(opened))
        return false;
    sd_bus* bus = std::get<SessionBus::Bus>(opened).get();
    const auto naming = [](sd_bus_message* call) { return sd_bus_message_append(call, "s", service); };
    const Message owned = answerTo(bus, busService, busPath, busService, "NameHasOwner", deadline, naming);
    int running = 0;
    if (!owned || sd_bus_message_read(owned.get(), "b", &running) < 0)
        return false;
    if (running) {
        const Message version =
            answerTo(bus, service, objectPath, "org.freedesktop.DBus.Properties", "Get", deadline,
                     [](sd_bus_message* call) {
                         return sd_bus_message_append(call, "ss", screenshotInterface, "version");
                     });
        std::uint32_t number = 0;
        return version && sd_bus_message_read(version.get(), "v", "u", &number) >= 0 && number >= 1;
    }
    // Not running: the bus starts it when take() asks, which waits longer than a second may allow.
    const Message names = answerTo(bus, busService, busPath, busService, "ListActivatableNames", deadline);
    if (!names || sd_bus_message_enter_container(names.get(), 'a', "s") < 0)
        return false;
    const char* name = nullptr;
    while (sd_bus_message_read(names.get(), "s", &name) > 0)
        if (name && std::strcmp(name, service) == 0)
            return true;
    return false;
}

std::variant<std::unique_ptr<PortalScreenshot>, std::string>
PortalScreenshot::take(const std::vector<WaylandScreen::Output>& outputs,
                       const std::function<void()>& askingUser)
{
    using namespace DesktopPortal;
    if (outputs.empty())
        return std::string("没有显示器");
    auto deadline = Clock::now() + askLimit;
    auto opened = SessionBus::open(dialogLimit);
    if (const auto* message = std::get_if<std::string>(&opened))
        return *message;
    sd_bus* bus = std::get<SessionBus::Bus>(opened).get();
    if (processUntil(bus, deadline, [&] { return sd_bus_is_ready(bus) > 0; }) != Waited::done)
        return std::string("会话总线没有应答");
    // A stored refusal is final (the portal answers it at once, without a dialog); without a stored
    // answer the portal asks the user first, which is said at once.
    const ScreenshotPermission::Stored stored = ScreenshotPermission::lookup(bus, Clock::now() + askLimit);
    if (stored == ScreenshotPermission::Stored::refused)
        return ScreenshotPermission::refusedLine();
    // Without a store to ask (another desktop's portal) a dialog may still come: its wait, unsaid.
    const bool dialog = stored == ScreenshotPermission::Stored::unasked;
    deadline = Clock::now() + (stored == ScreenshotPermission::Stored::granted ? answerLimit : dialogLimit);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique)
        return std::string("会话总线没有给出本程序的名字");

    // Listening first: a quick portal answers before its reply to the call has been read.
    Waiting waiting;
    const std::string token = requestToken();
    const std::string predicted = std::string(objectPath) + "/request/" + senderPart(unique) + "/" + token;
    sd_bus_slot* raw = nullptr;
    if (sd_bus_add_match_async(bus, &raw, responseRule(predicted).c_str(), heardResponse, matchInstalled,
                               &waiting) < 0)
        return std::string("会话总线不让订阅桌面门户的回答");
    const Slot responseSlot(raw);
    const std::string ownerRule = "type='signal',sender='" + std::string(busService) + "',path='" + busPath +
                                  "',interface='" + busService + "',member='NameOwnerChanged',arg0='" +
                                  service + "'";
    if (sd_bus_add_match_async(bus, &raw, ownerRule.c_str(), heardOwnerChange, matchInstalled, &waiting) < 0)
        return std::string("会话总线不让订阅桌面门户的回答");
    const Slot ownerSlot(raw);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus, &rawCall, service, objectPath, screenshotInterface,
                                       "Screenshot") < 0)
        return std::string("问不了桌面门户");
    const Message call(rawCall);
    if (sd_bus_message_append(call.get(), "sa{sv}", "", 3, "handle_token", "s", token.c_str(), "interactive",
                              "b", 0, "modal", "b", 0) < 0)
        return std::string("问不了桌面门户");
    const Message reply = callBefore(bus, call.get(), deadline);
    if (!reply)
        return std::string("桌面门户没有应答");
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.get())) {
        if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                                   SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_METHOD))
            return std::string("会话总线上没有提供截图的桌面门户");
        return "桌面门户拒绝截图（" + std::string(error->message ? error->message : error->name) + "）";
    }
    const char* handle = nullptr;
    const char* owner = sd_bus_message_get_sender(reply.get());
    if (sd_bus_message_read(reply.get(), "o", &handle) < 0 || !handle || !owner)
        return std::string("桌面门户的回答不对");
    waiting.owner = owner;
    waiting.handle = handle;
    if (dialog && askingUser)
        askingUser();
    // Portals older than the handle_token choose their own path: listened to from now on.
    Slot handleSlot;
    if (waiting.handle != predicted) {
        if (sd_bus_add_match_async(bus, &raw, responseRule(waiting.handle).c_str(), heardResponse,
                                   matchInstalled, &waiting) < 0)
            return std::string("会话总线不让订阅桌面门户的回答");
        handleSlot.reset(raw);
    }

    const Waited waited = processUntil(bus, deadline, [&] {
        weigh(waiting);
        return waiting.answered || waiting.portalGone || waiting.matchRefused;
    });
    if (!waiting.answered) {
        // The request is withdrawn, so that no dialog waits for a user who has gone.
        sd_bus_call_method_async(bus, nullptr, service, waiting.handle.c_str(), requestInterface, "Close",
                                 nullptr, nullptr, "");
        sd_bus_flush(bus);
        if (waiting.matchRefused)
            return std::string("会话总线不让订阅桌面门户的回答");
        if (waiting.portalGone)
            return std::string("桌面门户在截图时退出了");
        if (waited == Waited::timedOut && dialog)
            return "截图许可的对话框 " + std::to_string(dialogLimit.count()) +
                   " 秒内没有得到回答（GNOME 的桌面门户等 25 秒就放弃）；再截一次，在对话框里选“允许”";
        if (waited == Waited::timedOut)
            return "桌面门户 " +
                   std::to_string(
                       (stored == ScreenshotPermission::Stored::granted ? answerLimit : dialogLimit)
                           .count()) +
                   " 秒内没有交出截图（它卡住了）";
        return std::string("会话总线断开了");
    }
    // 1 is the user's cancel; GNOME answers a refusal with 2, as any failure: the store tells.
    if (waiting.response == 1)
        return std::string("截图被用户取消了");
    if (waiting.response != 0) {
        if (ScreenshotPermission::lookup(bus, Clock::now() + askLimit) ==
            ScreenshotPermission::Stored::refused)
            return ScreenshotPermission::refusedLine();
        return "桌面门户没能截图（它回答 " + std::to_string(waiting.response) + "：失败）";
    }
    if (waiting.uri.empty())
        return std::string("桌面门户没有给出截图文件");
    const std::optional<std::string> path = localPath(waiting.uri);
    if (!path)
        return "桌面门户给的截图不是本机的文件（" + waiting.uri + "）";

    auto read = readAndRemove(*path);
    if (const auto* message = std::get_if<std::string>(&read))
        return *message;
    auto state = std::make_unique<State>();
    state->picture = std::move(std::get<Picture>(read));
    auto covered = LayoutPicture::cover(outputs, state->picture.width, state->picture.height);
    if (const auto* message = std::get_if<std::string>(&covered))
        return "桌面门户的截图盖不住显示器：" + *message;
    state->cover = std::get<LayoutPicture::Cover>(covered);
    state->outputs = outputs;
    return std::unique_ptr<PortalScreenshot>(new PortalScreenshot(std::move(state)));
}

PortalScreenshot::PortalScreenshot(std::unique_ptr<State> state) : state(std::move(state)) {}
PortalScreenshot::~PortalScreenshot() = default;

std::variant<WaylandScreen::Copied, std::string> PortalScreenshot::copyInto(std::size_t index, int fd)
{
    if (index >= state->outputs.size())
        return std::string("没有这个显示器");
    const WaylandScreen::Output& output = state->outputs[index];
    const WaylandScreen::Copied size = LayoutPicture::deviceSize(output);
    const DesktopPortal::Picture& picture = state->picture;
    FrozenRaw::Writer writer(fd, size.width, size.height);
    const bool cut = LayoutPicture::cut(
        {picture.pixels.get(), picture.width, picture.height, std::size_t(picture.width) * 4}, state->cover,
        output, [&](const std::uint8_t* row) { return writer.addRow(row); });
    const bool written = cut && writer.finish();
    if (!writer.error().empty())
        return "写不了冻结图（" + writer.error() + "）";
    if (!written)
        return "截图里切不出显示器 " + output.name;
    return size;
}
