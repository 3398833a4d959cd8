// Entry: dispatch among the probe, self-check, pin and overlay modes, and the wiring that hands
// the X11 and AT-SPI implementations of the desktop to the overlay.
#include "apps/shot/Entry.h"

#include "apps/shot/LauncherWatch.h"
#include "apps/shot/OcrMode.h"
#include "apps/shot/PinMode.h"
#include "apps/shot/SelfCheck.h"
#include "atspi/AtspiAccessibility.h"
#include "core/NumberText.h"
#include "core/SessionKind.h"
#include "ocr/OcrLanguages.h"
#include "ocr/TesseractReader.h"
#include "overlay/Actions.h"
#include "overlay/ChromeText.h"
#include "overlay/Highlights.h"
#include "overlay/MonitorWatch.h"
#include "overlay/OverlayController.h"
#include "png/FrozenImage.h"
#include "png/PngCodec.h"
#include "system/Files.h"
#include "wayland/KWinWindowServer.h"
#include "wayland/SwayWindows.h"
#include "wayland/WaylandDesktop.h"
#include "wlclient/WaylandScreen.h"
#include "x11/X11Desktop.h"
#include "x11/X11WindowServer.h"
#include "xcb/DisplayServer.h"
#include "xcb/Monitors.h"

#include <QApplication>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

/// The desktop both the overlay and the pinned window run on.
Desktop& desktop()
{
    static X11Desktop x11;
    static WaylandDesktop wayland = [] {
        WaylandDesktop d;
        const char* sway = std::getenv("SWAYSOCK");
        d.setSway(sway && *sway);
        return d;
    }();
    return sessionKind() == SessionKind::wayland ? static_cast<Desktop&>(wayland) : x11;
}

/// Qt runs on the session's own platform unless told otherwise; Qt ends the process when it
/// cannot reach it, so ask first. The line that says why not, else nothing.
std::optional<std::string> reachSession()
{
    const bool wayland = sessionKind() == SessionKind::wayland;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb", 1);
    if (wayland) {
        if (WaylandScreen::reachable())
            return std::nullopt;
        const char* display = std::getenv("WAYLAND_DISPLAY");
        return std::string("连不上 Wayland 合成器（WAYLAND_DISPLAY=") + (display ? display : "") + "）";
    }
    if (DisplayServer::reachable())
        return std::nullopt;
    return "连不上显示服务器（DISPLAY=" + DisplayServer::name() + "）";
}

/// Whether the desktop is known to tell where its windows are before the overlay starts: X11
/// always, Wayland under sway. KWin's list comes from its script later, and the overlay lays out
/// its hint again once it knows.
bool windowsKnown()
{
    const char* sway = std::getenv("SWAYSOCK");
    return sessionKind() != SessionKind::wayland || (sway && *sway);
}

/// Every shot becomes a window of its own size at its own place: the rectangle has to be finite,
/// at least one point wide and high, and inside the coordinate range of X11 windows.
bool usableShotRect(const Rect& r)
{
    constexpr double lowest = -32768, highest = 32767;
    return r.isFinite() && r.width >= 1 && r.height >= 1 && r.minX() >= lowest && r.minY() >= lowest &&
           r.maxX() <= highest && r.maxY() <= highest;
}

/// The application object of the modes that draw. Qt sees only the program name: the
/// command line is ours, and options such as -display must not be taken by Qt.
std::unique_ptr<QApplication> makeApplication()
{
    static int argc = 1;
    static char name[] = "MirrowenShot";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

std::string probeRect(const Rect& r)
{
    return NumberText::truncated(r.minX()) + "," + NumberText::truncated(r.minY()) + "," +
           NumberText::truncated(r.width) + "," + NumberText::truncated(r.height);
}

int runProbe(Point p)
{
    // Without a display there are no windows to ask about: the three lines still come, empty.
    std::unique_ptr<QCoreApplication> application;
    const bool display = DisplayServer::reachable();
    if (display) {
        application = makeApplication();
    } else {
        static int argc = 1;
        static char name[] = "MirrowenShot";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Without a display the name "-" makes no connection attempt at all.
    X11WindowServer windows(display ? std::string() : std::string("-"));
    AtspiAccessibility accessibility(windows);
    const bool trusted = accessibility.isTrusted();
    const std::optional<Highlight> window = Highlights::window(windows, p);
    const std::optional<Highlight> control = Highlights::highlight(windows, &accessibility, p, true);
    const std::string text = Entry::probeText(p, trusted, window, control);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return ExitCode::done;
}

/// Without a compositing manager covered windows keep no contents of their own; redirected,
/// they are drawn off screen, covered parts included, for as long as the connection lives.
void keepCoveredWindowsDrawn(X11WindowServer& windows)
{
    if (!windows.compositingManagerRunning())
        windows.redirectExistingWindows();
}

int runSelfCheck(const OverlayArgs& args)
{
    // Off screen by nature: without a display, Qt's offscreen platform provides fonts and painting.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto application = makeApplication();
    // The scripted checks pick from the machine's live window list, when there is one.
    std::unique_ptr<X11WindowServer> windows;
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY") && DisplayServer::reachable()) {
        windows = std::make_unique<X11WindowServer>();
        keepCoveredWindowsDrawn(*windows);
    }
    return SelfCheck::run(args, windows.get());
}

/// Waits for the byte that says the shots' files are whole; false when the descriptor closed (or
/// failed) without one, the capture having given up. The descriptor is closed either way.
bool shotsWritten(int fd)
{
    char ready = 0;
    ssize_t got;
    do
        got = ::read(fd, &ready, 1);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == 1;
}

/// The X server's RandR monitors, asked over a connection of their own (made at the first
/// question, after the start): what Qt misses. A connection that broke keeps its last answer (the
/// broken connection is Qt's to report).
MonitorWatch::Probe randrMonitors()
{
    struct Server {
        std::shared_ptr<xcb_connection_t> connection;
        int screen = 0;
        std::vector<Rect> last;
    };
    auto server = std::make_shared<Server>();
    return [server] {
        if (!server->connection)
            server->connection.reset(xcb_connect(nullptr, &server->screen), xcb_disconnect);
        if (xcb_connection_has_error(server->connection.get()))
            return server->last;
        const Monitors::Screen read =
            Monitors::read(server->connection.get(), server->screen, DisplayServer::name());
        if (xcb_connection_has_error(server->connection.get()))
            return server->last;
        server->last.clear();
        for (const Monitors::Monitor& m : read.monitors)
            server->last.push_back({double(m.x), double(m.y), double(m.width), double(m.height)});
        return server->last;
    };
}

int runOverlay(const OverlayArgs& args)
{
    // The frozen images load on threads of their own while the application object starts and the
    // fonts load; no window exists before all of them have loaded, and a shot that fails is
    // reported before anything else. Files that are still being written are read once they are
    // whole: the application object starts and the fonts load meanwhile, so that the first frame
    // holds the hint, loupe and size tag without waiting for them.
    // Declared first, so that it acts last, however the run ends.
    const LauncherWatch launcher(args);
    const bool written = args.shotsReadyFd < 0;
    // Outside sway, KWin is asked for its windows at once: its script runs meanwhile.
    const char* sway = std::getenv("SWAYSOCK");
    std::unique_ptr<KWinWindowServer> kwin;
    if (sessionKind() == SessionKind::wayland && !(sway && *sway))
        kwin = std::make_unique<KWinWindowServer>();
    std::optional<FrozenImage::PendingImages> decoding;
    if (written)
        decoding.emplace(Entry::shotPaths(args.shots));
    // The canvas bounds every selection; arithmetic on an infinite or NaN bound has no answer.
    const Rect& canvas = args.canvas;
    // Qt ends the process when it cannot reach the display; ask first and say so instead.
    const std::optional<std::string> unreachable = canvas.isFinite() ? reachSession() : std::nullopt;
    std::unique_ptr<QApplication> application;
    if (canvas.isFinite() && !unreachable) {
        application = makeApplication();
        ChromeText::prepare(ChromeText::hint(args.mode, windowsKnown()));
    }
    if (!written && application) {
        // A capture that gave up says why itself; there is nothing to show.
        if (!shotsWritten(args.shotsReadyFd))
            return ExitCode::cancelled;
        decoding.emplace(Entry::shotPaths(args.shots));
    }
    std::variant<std::vector<Shot>, std::string> loaded;
    if (decoding)
        loaded = Entry::judgeShots(args.shots, decoding->take());
    if (const auto* message = std::get_if<std::string>(&loaded)) {
        shotStderr(*message);
        return ExitCode::error;
    }
    if (!canvas.isFinite()) {
        shotStderr("--canvas 需要 x,y,w,h（四个数，单位点）");
        return ExitCode::error;
    }
    if (unreachable) {
        shotStderr(*unreachable);
        return ExitCode::error;
    }
    auto model = std::make_shared<CanvasModel>(canvas, std::move(std::get<std::vector<Shot>>(loaded)));
    OverlayController controller(args, model);
    controller.desktop = &desktop();
    const Ocr::LanguageChoice languages = Ocr::chooseLanguages(args.ocrLanguages, Ocr::modelFolder());
    if (languages.problem)
        shotStderr(*languages.problem);
    controller.textReaders = [models = languages.languages] {
        return std::make_unique<Ocr::TesseractReader>(models);
    };
    // A monitor unplugged, plugged in or resized: the frozen pictures no longer match the
    // monitors, so the capture is cancelled (10, nothing written) rather than continued over the
    // ones that remain.
    const bool wayland = sessionKind() == SessionKind::wayland;
    const MonitorWatch monitors([&controller] { controller.monitorsChanged(); },
                                wayland ? MonitorWatch::Probe() : randrMonitors());
    if (wayland) {
        // Window rectangles only where the compositor tells them (sway, KWin to its scripts);
        // controls not at all.
        SwayWindows windows;
        if (sway && *sway)
            controller.windowServer = &windows;
        else if (kwin && kwin->listed())
            controller.windowServer = kwin.get();
        return controller.run();
    }
    X11WindowServer windows;
    keepCoveredWindowsDrawn(windows);
    controller.windowServer = &windows;
    AtspiAccessibility accessibility(windows);
    controller.accessibility = &accessibility;
    return controller.run();
}

int runPin(const OverlayArgs& args)
{
    // The file is judged first: a file that cannot be read is the fault to report, with or without
    // a display. Decoding needs no application object.
    // Read once: a pipe gives its bytes only once, and the pin keeps them for its copy.
    std::optional<QByteArray> bytes = FrozenImage::readImageFile(args.pinFile);
    std::optional<QImage> image;
    if (bytes)
        image = FrozenImage::decodeFrozenBytes(*bytes);
    if (!image) {
        Actions::errorLine("pin: cannot read " + args.pinFile);
        return ExitCode::error;
    }
    if (const std::optional<std::string> unreachable = reachSession()) {
        shotStderr(*unreachable);
        return ExitCode::error;
    }
    const auto application = makeApplication();
    return Actions::runPinMode(std::move(*bytes), std::move(*image), args.pinAt, args.pinScale, desktop());
}

/// Tells a clipboard pin's starter how it went (see OverlayArgs::pinReportFd), or standard error.
void reportClipboardPin(const OverlayArgs& args, const std::string& line)
{
    if (args.pinReportFd < 0) {
        if (line != "pinned")
            shotStderr(line);
        return;
    }
    Files::writeAll(args.pinReportFd, QByteArray::fromStdString(line + "\n"));
    ::close(args.pinReportFd);
}

int runClipboardPin(const OverlayArgs& args)
{
    if (const std::optional<std::string> unreachable = reachSession()) {
        reportClipboardPin(args, *unreachable);
        return ExitCode::error;
    }
    const auto application = makeApplication();
    const std::optional<Desktop::ClipboardImage> pasted = desktop().clipboardImage();
    if (!pasted) {
        reportClipboardPin(args, "剪贴板上没有图片");
        return ExitCode::error;
    }
    std::optional<QImage> image = FrozenImage::decodeFrozenBytes(pasted->data);
    // Copies and saves of the pin hand PNG over: other types are encoded once, here.
    std::optional<QByteArray> png = pasted->type == "image/png" ? std::optional<QByteArray>(pasted->data)
                                    : image                     ? PngCodec::encode(*image)
                                                                : std::nullopt;
    if (!image || !png) {
        reportClipboardPin(args, "剪贴板上的图片读不出来（" + pasted->type + "）");
        return ExitCode::error;
    }
    const Actions::ClipboardPinPlace place = Actions::clipboardPinPlace(image->size());
    return Actions::runPinMode(std::move(*png), std::move(*image), place.at, place.scale, desktop(),
                               [&] { reportClipboardPin(args, "pinned"); });
}

int dispatch(const OverlayArgs& args)
{
    if (args.probeHighlight)
        return runProbe(*args.probeHighlight);
    if (!args.selfCheck.empty())
        return runSelfCheck(args);
    if (!args.pinFile.empty())
        return runPin(args);
    if (args.pinClipboard)
        return runClipboardPin(args);
    if (!args.ocrFile.empty())
        return Actions::runOcrMode(args);
    return runOverlay(args);
}

} // namespace

namespace Entry {

std::string probeText(Point p, bool axTrusted, const std::optional<Highlight>& window,
                      const std::optional<Highlight>& control)
{
    std::string text = "probe " + NumberText::truncated(p.x) + "," + NumberText::truncated(p.y) +
                       " axTrusted=" + (axTrusted ? "true" : "false") + "\n";
    text += window ? "  window  rect=" + probeRect(window->rect) + " title=" + window->title + "\n"
                   : std::string("  window  nil\n");
    text += control ? "  control rect=" + probeRect(control->rect) + " title=" + control->title + "\n"
                    : std::string("  control nil\n");
    return text;
}

std::vector<std::string> shotPaths(const std::vector<ShotArg>& shotArgs)
{
    std::vector<std::string> paths;
    for (const ShotArg& arg : shotArgs)
        paths.push_back(arg.path);
    return paths;
}

std::variant<std::vector<Shot>, std::string> loadShots(const std::vector<ShotArg>& shotArgs)
{
    // Decoded together (in parallel where possible).
    return judgeShots(shotArgs, FrozenImage::loadFrozenImages(shotPaths(shotArgs)));
}

std::variant<std::vector<Shot>, std::string> judgeShots(const std::vector<ShotArg>& shotArgs,
                                                        std::vector<std::optional<QImage>> images)
{
    // In command-line order, each shot's image before its rectangle, so the message is the one
    // a shot-by-shot load would give.
    std::vector<Shot> shots;
    for (std::size_t i = 0; i < shotArgs.size(); ++i) {
        const ShotArg& arg = shotArgs[i];
        if (!images[i])
            return "读不到冻结图：" + arg.path;
        if (!usableShotRect(arg.rect))
            return "冻结图矩形非法：" + NumberText::shortest(arg.rect);
        shots.push_back(Shot::fromImage(arg.rect, std::move(*images[i])));
    }
    return shots;
}

int main(const std::vector<std::string>& arguments)
{
    const ArgsResult result = Args::parse(arguments);
    if (std::holds_alternative<Args::Usage>(result)) {
        std::fwrite(Args::usageText.data(), 1, Args::usageText.size(), stdout);
        std::fflush(stdout);
        return ExitCode::done;
    }
    if (const auto* error = std::get_if<Args::Error>(&result)) {
        shotStderr(error->message);
        Files::writeAll(STDERR_FILENO, Args::usageText.data(), Args::usageText.size());
        return ExitCode::error;
    }
    const int code = dispatch(std::get<Args::Run>(result).args);
    // The application object is gone, and with it Qt's hand-over of a copy to the clipboard
    // manager: a copy the manager did not keep goes to the holder instead. A copy that was the
    // capture's end fails it; a copy beside a written file leaves the file done.
    if (const std::optional<std::string> error = desktop().finishCopy()) {
        shotStderr("复制到剪贴板失败：" + *error);
        return code == ExitCode::done ? code : ExitCode::error;
    }
    return code;
}

} // namespace Entry
