// CaptureCommand: the order of things, and every failure turned into one line and an exit code.
#include "apps/capture/CaptureCommand.h"

#include "apps/capture/CaptureArgs.h"
#include "apps/capture/CaptureLock.h"
#include "apps/capture/ClipboardPin.h"
#include "apps/capture/FrozenDirectory.h"
#include "apps/capture/MonitorLayout.h"
#include "apps/capture/Notification.h"
#include "apps/capture/OutputPath.h"
#include "apps/capture/QtScreens.h"
#include "apps/capture/SettingsFile.h"
#include "apps/capture/ShotProcess.h"
#include "apps/capture/StopSignals.h"
#include "apps/capture/WaylandLayout.h"
#include "core/Overloaded.h"
#include "core/SessionKind.h"
#include "desktop/ScreenCoordinates.h"
#include "ocr/OcrLanguages.h"
#include "overlay/Outcome.h"
#include "png/FrozenRaw.h"
#include "system/Files.h"
#include "wlclient/KWinScreenshot.h"
#include "wlclient/MutterDisplayConfig.h"
#include "wlclient/MutterScreenCast.h"
#include "wlclient/PortalScreenshot.h"
#include "wlclient/SessionBus.h"
#include "wlclient/WaylandScreen.h"
#include "xcb/DisplayServer.h"
#include "xcb/Monitors.h"
#include "xcb/RootPixels.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CaptureCommand {
namespace {

int fail(const std::string& message)
{
    Files::writeAll(STDERR_FILENO, "mirrowen-capture: " + QByteArray::fromStdString(message) + "\n");
    return ExitCode::error;
}

/// How long the session bus may take to greet us when we ask why it gives us nothing.
constexpr std::chrono::milliseconds busLimit(1000);

/// GNOME runs on Wayland here, its Xwayland beside it: X programs may not read its screen.
bool onGnomeWayland()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!wayland || !*wayland || !desktops)
        return false;
    for (std::string_view rest(desktops); !rest.empty();) {
        const std::size_t colon = rest.find(':');
        if (rest.substr(0, colon) == "GNOME")
            return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

/// Where the monitors and their pixels come from: the X server, or a Wayland compositor.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    /// The monitors' areas on the canvas, as the overlay's Qt will see the screens; asked once,
    /// just before the photographs.
    virtual std::vector<Rect> monitors() = 0;
    /// Writes the index-th monitor's frozen image into the new, empty file fd; what went wrong.
    virtual std::optional<std::string> photograph(std::size_t index, int fd) = 0;
    /// The Qt platform the overlay runs on, for the same screens.
    virtual const char* qtPlatform() const = 0;
    /// The desktop the overlay runs on (its MIRROWEN_DESKTOP), for the same screens.
    virtual const char* desktop() const = 0;
    /// Tells the overlay's environment how the screens are laid out, once monitors() has asked.
    virtual void tellLayout() const {}
};

/// The X server's root window: monitors from RandR, laid out on the screens Qt 6 will make of
/// them (worked out here without starting Qt); pixels read in strips.
class X11Source final : public ScreenSource {
public:
    explicit X11Source(std::unique_ptr<RootPixels> root) : root(std::move(root)) {}

    std::vector<Rect> monitors() override
    {
        const Monitors::Screen screen =
            Monitors::read(root->connection(), root->screenNumber(), DisplayServer::name());
        laidOut = MonitorLayout::monitors(QtScreens::screens(screen, QtScreens::processEnvironment),
                                          root->width(), root->height());
        std::vector<Rect> areas;
        for (const Monitor& monitor : laidOut)
            areas.push_back(monitor.canvas);
        return areas;
    }

    std::optional<std::string> photograph(std::size_t index, int fd) override
    {
        const PixelRect& pixels = laidOut[index].pixels;
        FrozenRaw::Writer writer(fd, pixels.width, pixels.height);
        const auto unreadable =
            root->read(pixels, [&](const std::uint8_t* row) { return writer.addRow(row); });
        const bool written = !unreadable && writer.finish();
        if (!writer.error().empty())
            return "写不了冻结图（" + writer.error() + "）";
        if (unreadable && onGnomeWayland()) {
            const char* forced = std::getenv("MIRROWEN_DESKTOP");
            return std::string("拍不到屏幕：GNOME 不让 X 程序读取屏幕（Xwayland 拒绝了）；") +
                   (forced && std::string_view(forced) == "x11" ? "去掉 MIRROWEN_DESKTOP=x11，" : "") +
                   "让本程序直接在 Wayland 上运行";
        }
        if (unreadable)
            return "拍不到屏幕：" + *unreadable;
        if (!written)
            return std::string("写不了冻结图");
        return std::nullopt;
    }

    const char* qtPlatform() const override { return "xcb"; }
    const char* desktop() const override { return "x11"; }

private:
    std::unique_ptr<RootPixels> root;
    std::vector<Monitor> laidOut;
};

/// How a Wayland desktop's pixels are copied: by the compositor straight into the file
/// (wlroots' screencopy), by KWin over the session bus, from GNOME's screen cast (a frame of each
/// monitor through PipeWire), or cut out of the desktop portal's screenshot of the whole layout,
/// the slowest.
enum class WaylandPixels { screencopy, kwin, screencast, portal };

/// The way MIRROWEN_WAYLAND_PIXELS forces (screencopy, kwin or portal); nothing when it is unset
/// or empty, the line that says so when it names none of them.
std::variant<std::optional<WaylandPixels>, std::string> forcedWaylandPixels()
{
    const char* value = std::getenv("MIRROWEN_WAYLAND_PIXELS");
    const std::string_view name = value ? value : "";
    if (name.empty())
        return std::optional<WaylandPixels>();
    if (name == "screencopy")
        return std::optional(WaylandPixels::screencopy);
    if (name == "kwin")
        return std::optional(WaylandPixels::kwin);
    if (name == "screencast")
        return std::optional(WaylandPixels::screencast);
    if (name == "portal")
        return std::optional(WaylandPixels::portal);
    return "MIRROWEN_WAYLAND_PIXELS 只能是 screencopy、kwin、screencast 或 portal，不是“" +
           std::string(name) + "”";
}

/// A Wayland compositor: its outputs where its layout puts them, in logical pixels, which are
/// the canvas points of Qt's Wayland screens; their pixels copied one of the ways it offers.
class WaylandSource final : public ScreenSource {
public:
    /// forced: the way was asked for, and no other is tried when it fails.
    WaylandSource(std::unique_ptr<WaylandScreen::Connection> connection, WaylandPixels way, bool forced,
                  std::unique_ptr<KWinScreenshot> kwin = {})
        : connection(std::move(connection)), way(way), forced(forced), kwin(std::move(kwin))
    {
    }

    std::vector<Rect> monitors() override
    {
        layoutMode = MutterDisplayConfig::of(connection->outputs(), layoutModeLimit);
        return WaylandLayout::canvasAreas(connection->outputs(), layoutMode);
    }

    std::optional<std::string> photograph(std::size_t index, int fd) override
    {
        std::variant<WaylandScreen::Copied, std::string> copied;
        switch (way) {
        case WaylandPixels::screencopy:
            copied = connection->copyInto(index, fd);
            break;
        case WaylandPixels::kwin:
            copied = kwin->copyInto(connection->outputs()[index], fd);
            // KWin says whether it lets this program copy only when asked for pixels (it refuses
            // an installation without our desktop entry): the portal, where there is one, then
            // copies every output instead.
            if (std::holds_alternative<std::string>(copied) && index == 0 && !forced &&
                PortalScreenshot::available() && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
                way = WaylandPixels::portal;
                return photograph(index, fd);
            }
            break;
        case WaylandPixels::screencast:
            // One session for every monitor, started for the first; where GNOME refuses it, the
            // portal copies every output instead (unless screencast was asked for).
            if (!screencast) {
                auto started = MutterScreenCast::start(connection->outputs());
                if (const auto* message = std::get_if<std::string>(&started)) {
                    if (index == 0 && !forced) {
                        way = WaylandPixels::portal;
                        return photograph(index, fd);
                    }
                    return "拍不到屏幕：" + *message;
                }
                screencast = std::move(std::get<std::unique_ptr<MutterScreenCast>>(started));
            }
            copied = screencast->copyInto(index, fd);
            break;
        case WaylandPixels::portal:
            // One picture of the whole layout, taken for the first output and cut for each.
            if (!portal) {
                auto taken = PortalScreenshot::take(connection->outputs(), [] {
                    Files::writeAll(STDERR_FILENO, QByteArray("mirrowen-capture: 等你允许截图：请在桌面弹出的"
                                                              "“允许截图？”对话框里选“允许”\n"));
                });
                if (const auto* message = std::get_if<std::string>(&taken))
                    return "拍不到屏幕：" + *message;
                portal = std::move(std::get<std::unique_ptr<PortalScreenshot>>(taken));
            }
            copied = portal->copyInto(index, fd);
            break;
        }
        if (const auto* message = std::get_if<std::string>(&copied))
            return "拍不到屏幕：" + *message;
        return std::nullopt;
    }

    const char* qtPlatform() const override { return "wayland"; }
    const char* desktop() const override { return "wayland"; }
    /// The overlay lays out Qt's screens the same way.
    void tellLayout() const override
    {
        if (layoutMode == MutterDisplayConfig::LayoutMode::physical)
            setenv(ScreenCoordinates::physicalLayoutVariable, "physical", 1);
        else
            unsetenv(ScreenCoordinates::physicalLayoutVariable);
    }

private:
    /// How long mutter may take to say its layout mode.
    static constexpr std::chrono::milliseconds layoutModeLimit{1000};

    std::unique_ptr<WaylandScreen::Connection> connection;
    MutterDisplayConfig::LayoutMode layoutMode = MutterDisplayConfig::LayoutMode::logical;
    WaylandPixels way;
    bool forced;
    std::unique_ptr<KWinScreenshot> kwin;
    std::unique_ptr<PortalScreenshot> portal;
    std::unique_ptr<MutterScreenCast> screencast;
};

/// The Wayland session's outputs and the quickest way it offers to copy them (the forced one when
/// MIRROWEN_WAYLAND_PIXELS names one), or why there is none.
std::variant<std::unique_ptr<ScreenSource>, std::string> openWayland()
{
    auto opened = WaylandScreen::Connection::open();
    if (auto* message = std::get_if<std::string>(&opened)) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        return *message + "（WAYLAND_DISPLAY=" + (display ? display : "") + "）";
    }
    auto connection = std::move(std::get<std::unique_ptr<WaylandScreen::Connection>>(opened));
    const auto forced = forcedWaylandPixels();
    if (const auto* message = std::get_if<std::string>(&forced))
        return *message;
    const std::optional<WaylandPixels> only = std::get<std::optional<WaylandPixels>>(forced);
    const auto tried = [&](WaylandPixels way) { return !only || *only == way; };

    std::string problem;
    if (tried(WaylandPixels::screencopy)) {
        if (connection->canCopy())
            return std::make_unique<WaylandSource>(std::move(connection), WaylandPixels::screencopy,
                                                   bool(only));
        problem = "这个 Wayland 桌面不让程序拷贝屏幕（没有 wlroots 的 screencopy）";
    }
    if (tried(WaylandPixels::kwin)) {
        auto kwin = KWinScreenshot::open();
        if (auto* screenshot = std::get_if<std::unique_ptr<KWinScreenshot>>(&kwin))
            return std::make_unique<WaylandSource>(std::move(connection), WaylandPixels::kwin, bool(only),
                                                   std::move(*screenshot));
        if (only)
            problem = std::get<std::string>(kwin);
    }
    // GNOME's screen cast only where asked for: its sharing indicator, which GNOME adds to the top
    // bar as the cast starts, would be in every frozen picture of the primary monitor.
    if (only == WaylandPixels::screencast) {
        if (MutterScreenCast::available())
            return std::make_unique<WaylandSource>(std::move(connection), WaylandPixels::screencast,
                                                   bool(only));
        if (only)
            problem = "会话总线上没有 GNOME 的屏幕录制（org.gnome.Mutter.ScreenCast）";
    }
    if (tried(WaylandPixels::portal)) {
        if (PortalScreenshot::available())
            return std::make_unique<WaylandSource>(std::move(connection), WaylandPixels::portal, bool(only));
        // Without a bus that takes us there is no knowing what the desktop offers.
        if (const std::optional<std::string> refused = SessionBus::refusal(busLimit))
            return "拍不到屏幕：" + *refused;
        problem = only ? "会话总线上没有提供截图的桌面门户"
                       : "这个 Wayland 桌面不让程序拷贝屏幕（没有 wlroots 的 screencopy、KWin "
                         "的截图接口或桌面门户）";
    }
    return problem;
}

/// The session's screens, or the line that says why they cannot be reached. A Wayland desktop that
/// offers no way to copy its outputs is photographed through XWayland instead, where it runs one,
/// as X11 sees it (its own Wayland windows then come out black); unless a way is forced.
std::variant<std::unique_ptr<ScreenSource>, std::string> openScreens()
{
    if (sessionKind() == SessionKind::wayland) {
        auto wayland = openWayland();
        const char* forced = std::getenv("MIRROWEN_WAYLAND_PIXELS");
        const bool fallBack = !DisplayServer::name().empty() && !(forced && *forced);
        if (std::holds_alternative<std::unique_ptr<ScreenSource>>(wayland) || !fallBack)
            return wayland;
    }
    auto opened = RootPixels::open();
    if (const auto* failure = std::get_if<RootPixels::Failure>(&opened))
        return failure->unreachable ? "连不上显示服务器（DISPLAY=" + DisplayServer::name() + "）"
                                    : "拍不到屏幕：" + failure->message;
    return std::unique_ptr<ScreenSource>(
        std::make_unique<X11Source>(std::move(std::get<std::unique_ptr<RootPixels>>(opened))));
}

/// The file of the index-th monitor's frozen image in the directory.
std::string shotName(std::size_t index)
{
    return "monitor-" + std::to_string(index + 1) + ".pam";
}

/// Its path, as the overlay is told it and messages name it.
std::string shotPath(const FrozenDirectory& directory, std::size_t index)
{
    return directory.path() + "/" + shotName(index);
}

/// Photographs one monitor into a new file of the directory (shotName), in the frozen format the
/// overlay maps instead of decoding; what went wrong.
std::optional<std::string> photograph(ScreenSource& source, std::size_t index,
                                      const FrozenDirectory& directory)
{
    const auto file = directory.createFile(shotName(index));
    if (const auto* message = std::get_if<std::string>(&file))
        return *message;
    const int fd = std::get<int>(file);
    std::optional<std::string> problem = source.photograph(index, fd);
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    if (!problem && closeError != 0)
        problem = "写不了冻结图 " + shotPath(directory, index) + "（" + std::strerror(closeError) + "）";
    return problem;
}

/// Our environment for the overlay (it must see the same screens as we did), with glibc asked
/// to back large allocations by transparent huge pages. The overlay decodes every frozen image
/// into a fresh buffer as large as the monitor (59 MB at 5120 × 2880), and faulting that in page
/// by page costs more than the decoding. Where THP is off or glibc older than 2.35 the setting
/// changes nothing; a hugetlb setting of the user's own is kept.
std::vector<std::string> overlayEnvironment()
{
    constexpr std::string_view tunables = "GLIBC_TUNABLES=";
    constexpr std::string_view hugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> environment;
    bool tunablesSeen = false;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        if (variable.starts_with(tunables)) {
            tunablesSeen = true;
            if (variable.find("glibc.malloc.hugetlb=") == std::string::npos)
                variable += (variable.size() > tunables.size() ? ":" : "") + std::string(hugePages);
        }
        environment.push_back(std::move(variable));
    }
    if (!tunablesSeen)
        environment.push_back(std::string(tunables) + std::string(hugePages));
    return environment;
}

/// The overlay, started before its frozen images are written, so that its start and the copies
/// overlap: it reads them once told they are whole (--shots-ready-fd). Given up (destroyed
/// untold), it is stopped and waited for, and says nothing.
class PendingOverlay {
public:
    /// The started overlay, or how it did not start.
    static std::variant<std::unique_ptr<PendingOverlay>, ShotProcess::NotStarted>
    start(const std::string& program, std::vector<std::string> arguments)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return ShotProcess::NotStarted{std::string("socketpair: ") + std::strerror(errno)};
        arguments.push_back("--shots-ready-fd");
        arguments.push_back(std::to_string(ShotProcess::handOverFd));
        auto started = ShotProcess::start(program, arguments, overlayEnvironment(), ends[1]);
        ::close(ends[1]);
        if (auto* failure = std::get_if<ShotProcess::NotStarted>(&started)) {
            ::close(ends[0]);
            return std::move(*failure);
        }
        return std::unique_ptr<PendingOverlay>(new PendingOverlay(std::get<pid_t>(started), ends[0]));
    }

    ~PendingOverlay()
    {
        if (child < 0)
            return;
        ::close(told);
        ::kill(child, SIGTERM);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    PendingOverlay(const PendingOverlay&) = delete;
    PendingOverlay& operator=(const PendingOverlay&) = delete;

    /// Tells the overlay its images are whole and waits for its end. An overlay that already
    /// ended (it could not reach the display) does not hear it, and its own ending counts.
    ShotProcess::Outcome shotsWritten()
    {
        const char ready = 1;
        while (::send(told, &ready, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        ::close(told);
        return ShotProcess::wait(std::exchange(child, -1));
    }

private:
    PendingOverlay(pid_t child, int told) : child(child), told(told) {}

    pid_t child;
    int told;
};

/// Our ending for the overlay's: its own code when it is one of the documented ones, a cancel
/// when it died of a stop signal we passed on, otherwise an error with the line to print (empty
/// when the overlay has spoken for itself).
struct Ending {
    int code = 0;
    std::string message;
};

Ending ending(const ShotProcess::Outcome& outcome)
{
    return std::visit(Overloaded{
                          [](const ShotProcess::Exited& exited) -> Ending {
                              switch (exited.code) {
                              case ExitCode::done:
                              case ExitCode::cancelled:
                              case ExitCode::permissionMissing:
                              case ExitCode::error:
                              case ExitCode::handledElsewhere:
                                  return {exited.code, ""};
                              default:
                                  return {ExitCode::error, "MirrowenShot 以意外的退出码 " +
                                                               std::to_string(exited.code) + " 结束"};
                              }
                          },
                          [](const ShotProcess::Killed& killed) -> Ending {
                              if (killed.afterStop)
                                  return {ExitCode::cancelled, ""};
                              return {ExitCode::error, "MirrowenShot 被信号 " +
                                                           std::to_string(killed.signal) + "（" +
                                                           strsignal(killed.signal) + "）终止"};
                          },
                          [](const ShotProcess::NotStarted& notStarted) -> Ending {
                              return {ExitCode::error, "无法启动 MirrowenShot：" + notStarted.message};
                          },
                      },
                      outcome);
}

} // namespace

int main(const std::vector<std::string>& arguments)
{
    StopSignals::hold();
    const CaptureArgsResult parsed = CaptureArgs::parse(arguments);
    if (std::holds_alternative<CaptureArgs::Usage>(parsed)) {
        Files::writeAll(STDOUT_FILENO, CaptureArgs::usageText.data(), CaptureArgs::usageText.size());
        return ExitCode::done;
    }
    if (const auto* error = std::get_if<CaptureArgs::Error>(&parsed)) {
        const int code = fail(error->message);
        Files::writeAll(STDERR_FILENO, CaptureArgs::usageText.data(), CaptureArgs::usageText.size());
        return code;
    }
    const CaptureOptions options = std::get<CaptureArgs::Run>(parsed).options;
    if (options.pinClipboard) {
        // A pin is no capture: it takes no lock and photographs nothing.
        const std::optional<std::string> shotProgram = ShotProcess::locate();
        if (!shotProgram)
            return fail("找不到 MirrowenShot（应在本程序旁边或 PATH 里）");
        return ClipboardPin::run(*shotProgram);
    }

    // Held until we return, the overlay's whole life included; a second key press meanwhile
    // must not cover the screen with another overlay.
    auto lock = CaptureLock::take(Files::temporaryDirectory());
    if (std::holds_alternative<CaptureLock::Busy>(lock)) {
        Files::writeAll(STDERR_FILENO, QByteArray("mirrowen-capture: 另一个截图正在进行\n"));
        return anotherCaptureRunning;
    }
    if (const auto* message = std::get_if<std::string>(&lock))
        Files::writeAll(STDERR_FILENO,
                        "mirrowen-capture: " + QByteArray::fromStdString(*message) + "（不加锁继续）\n");

    // The settings file only fills in what the command line leaves open, and never stops a capture.
    const CaptureSettingsText::Parsed loaded = SettingsFile::load();
    for (const std::string& problem : loaded.problems)
        Files::writeAll(STDERR_FILENO, "mirrowen-capture: " + QByteArray::fromStdString(problem) + "\n");
    const CaptureSettings& settings = loaded.settings;
    const Ocr::LanguageChoice languages = Ocr::chooseLanguages(settings.ocrLanguages, Ocr::modelFolder());
    if (languages.problem)
        Files::writeAll(STDERR_FILENO,
                        "mirrowen-capture: " + QByteArray::fromStdString(settings.ocrLanguagesWhere) +
                            QByteArray::fromStdString(*languages.problem) + "\n");

    const std::optional<std::string> shotProgram = ShotProcess::locate();
    if (!shotProgram)
        return fail("找不到 MirrowenShot（应在本程序旁边或 PATH 里）");

    // One connection for everything we ask the server or compositor: monitors and pixels.
    auto opened = openScreens();
    if (const auto* message = std::get_if<std::string>(&opened))
        return fail(*message);
    std::unique_ptr<ScreenSource> source = std::move(std::get<std::unique_ptr<ScreenSource>>(opened));

    // Time to open a menu or a tooltip; the lock stays held, and a stop request cancels at once.
    if (options.delay > 0 && StopSignals::takeWithin(options.delay))
        return ExitCode::cancelled;

    std::string out;
    if (options.out) {
        out = *options.out;
    } else {
        const auto chosen = OutputPath::chosen(settings, std::time(nullptr));
        if (const auto* message = std::get_if<std::string>(&chosen))
            return fail(*message);
        out = std::get<std::filesystem::path>(chosen).string();
    }

    // The overlay shows the monitors on the same screens as we saw them.
    setenv("QT_QPA_PLATFORM", source->qtPlatform(), 1);
    setenv("MIRROWEN_DESKTOP", source->desktop(), 1);
    const std::vector<Rect> monitors = source->monitors();
    if (monitors.empty())
        return fail("找不到显示器");
    source->tellLayout();

    // Folders of captures that were killed (no clean-up runs then) would stay for good.
    FrozenDirectory::sweep(Files::temporaryDirectory());
    auto created = FrozenDirectory::create(Files::temporaryDirectory());
    if (const auto* message = std::get_if<std::string>(&created))
        return fail(*message);
    const auto directory = std::move(std::get<std::unique_ptr<FrozenDirectory>>(created));

    std::vector<std::string> overlayArguments{"--out", out, "--canvas",
                                              MonitorLayout::rectArgument(MonitorLayout::canvas(monitors))};
    // A dated name may be taken by the time the user is done (another capture in the same
    // second): the overlay then writes beside it and prints the name it used.
    const bool overlayNamesTheFile = !options.out;
    if (overlayNamesTheFile)
        overlayArguments.push_back("--no-replace");
    // The overlay holds the picture and the application a clipboard needs: it copies.
    if (settings.copy)
        overlayArguments.push_back("--copy-saved");
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        overlayArguments.push_back("--shot");
        overlayArguments.push_back(MonitorLayout::rectArgument(monitors[i]) + "=" + shotPath(*directory, i));
    }
    overlayArguments.push_back("--mode");
    overlayArguments.push_back(options.mode);
    // The default model needs no word; the overlay checks a name it is given once more.
    if (languages.languages != Ocr::defaultLanguages) {
        overlayArguments.push_back("--ocr-languages");
        overlayArguments.push_back(languages.languages);
    }
    if (options.ocr)
        overlayArguments.push_back("--finish-with-text");
    for (const std::string& argument : Notification::reportArguments(directory->path()))
        overlayArguments.push_back(argument);
    if (StopSignals::take())
        return ExitCode::cancelled;
    // The overlay's own start (its libraries, the application, the display connection) takes
    // about as long as the copies: it starts now, and waits for the files.
    auto started = PendingOverlay::start(*shotProgram, overlayArguments);
    if (const auto* failure = std::get_if<ShotProcess::NotStarted>(&started))
        return fail(ending(*failure).message);
    const auto overlay = std::move(std::get<std::unique_ptr<PendingOverlay>>(started));
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (StopSignals::take())
            return ExitCode::cancelled;
        if (const auto problem = photograph(*source, i, *directory))
            return fail(*problem);
    }
    if (StopSignals::take())
        return ExitCode::cancelled;
    // While the overlay runs we only wait: the server has one client less to serve.
    source.reset();

    const Ending end = ending(overlay->shotsWritten());
    if (!end.message.empty())
        return fail(end.message);
    if (end.code == ExitCode::done && !overlayNamesTheFile)
        Files::writeAll(STDOUT_FILENO, QByteArray::fromStdString(out) + "\n");
    if (settings.notify)
        Notification::announce(end.code, directory->path());
    return end.code;
}

} // namespace CaptureCommand
