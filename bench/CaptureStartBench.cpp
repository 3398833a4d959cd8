// CaptureStartBench: from the start of mirrowen-capture to its overlay complete on screen (one
// monitor and two, and flameshot's for comparison; the same two monitors' pixels as outputs of a
// Wayland compositor), the overlay's start to its first paint on 5120 × 2880 displays, and the
// parts of it that write and read the frozen image.
#include "BenchSupport.h"
#include "BenchWayland.h"
#include "BenchX.h"
#include "DesktopProbe.h"
#include "overlay/Actions.h"
#include "png/FrozenImage.h"

// The writer and the pixel reader are the capture program's own (its library), so these timings
// are of the very code the program runs.
#include "png/PngCodec.h"
#include "wayland/SwayWindows.h"
#include "xcb/RootPixels.h"

#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

using BenchX::Clock;
using BenchX::median;
using BenchX::millisecondsSince;
using BenchX::start;
using BenchX::waitFor;
using DesktopProbe::Appearance;
using DesktopProbe::captureSeries;
using DesktopProbe::Criterion;
using DesktopProbe::desktopPixel;
using DesktopProbe::patchSize;
using DesktopProbe::Pixels;
using DesktopProbe::Series;
using DesktopProbe::Sweep;
using DesktopProbe::timedRuns;
using DesktopProbe::watch;
using DesktopProbe::Watched;

constexpr int screenWidth = 5120;
constexpr int screenHeight = 2880;
/// The desktop's capture command to its first paint, photographing included.
constexpr double desktopTargetMs = 400;
/// The overlay started by the host over two 5K frozen images, to its first paint.
constexpr double overlayTargetMs = 300;
/// Peak resident memory over the frozen images' pixel bytes (four bytes a pixel, as decoded).
constexpr double memoryTarget = 2.5;

/// A private X server of width × 2880 without a window manager, its root painted one light
/// colour so that the overlay's dimming shows at once.
class Screen {
    BenchX::Server server; // first: the display is its

public:
    explicit Screen(int width = screenWidth) : server(width, screenHeight), display(server.display)
    {
        if (!server.ok())
            return;
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const std::uint32_t background = lightColour;
        xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXEL, &background);
        xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
        syncWithServer();
    }
    ~Screen()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool ok() const { return connection && !xcb_connection_has_error(connection); }

    pid_t serverProcess() const { return server.process(); }

    /// A probe pixel: bottom left of the display starting at x, away from the hint and from any
    /// toolbar.
    std::uint32_t probe(int x = 0) const
    {
        auto* reply = xcb_get_image_reply(connection,
                                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                        std::int16_t(x + 40), screenHeight - 40, 1, 1, ~0u),
                                          nullptr);
        std::uint32_t pixel = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4)
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
        std::free(reply);
        return pixel & 0xffffff;
    }

    std::string display;
    static constexpr std::uint32_t lightColour = 0xd0e0f0;

private:
    void syncWithServer()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

Screen& sharedScreen()
{
    static Screen screen;
    return screen;
}

/// Two 5K displays side by side.
Screen& wideScreen()
{
    static Screen screen(2 * screenWidth);
    return screen;
}

/// A program of the build directory, which holds this benchmark's directory
/// (build/bench/bench_CaptureStart beside build/mirrowen-capture).
std::string builtProgram(const char* name)
{
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return (self.parent_path().parent_path() / name).string();
}

std::string captureProgram()
{
    return builtProgram("mirrowen-capture");
}

/// A 5120 × 2880 screenshot as X11 hands it over (B, G, R, unused per pixel).
const QImage& screenImage()
{
    static const QImage image = [] {
        BenchSupport::ensureApplication();
        return BenchSupport::screenshotLike(screenWidth, screenHeight);
    }();
    return image;
}

/// Where the frozen images go: the runtime directory as the program chooses it.
const std::string& frozenFolder()
{
    static QTemporaryDir dir(QString::fromStdString(Actions::temporaryDirectory() + "/capture-bench-XXXXXX"));
    static const std::string path = dir.path().toStdString();
    return path;
}

/// Writes screenImage() with the program's writer to path; false on failure.
bool writeFrozen(const std::string& path)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QImage& image = screenImage();
    PngCodec::RowWriter writer(image.width(), image.height(), PngCodec::RowWriter::toDescriptor(fd));
    for (int y = 0; y < image.height(); ++y)
        writer.addRow(image.constScanLine(y));
    const bool ok = writer.finish();
    return ::close(fd) == 0 && ok;
}

std::string frozenPath()
{
    return frozenFolder() + "/monitor-1.png";
}

void BM_WriteFrozenImage(benchmark::State& state)
{
    screenImage();
    for (auto _ : state)
        if (!writeFrozen(frozenPath()))
            state.SkipWithError("the frozen image was not written");
    state.SetBytesProcessed(state.iterations() * screenWidth * screenHeight * 3);
}
BENCHMARK(BM_WriteFrozenImage)->Unit(benchmark::kMillisecond)->Iterations(10);

/// Qt's own writer at its fastest setting (quality 100: zlib level 0), for comparison.
void BM_WriteFrozenImageWithQt(benchmark::State& state)
{
    const QImage& image = screenImage();
    const QString path = QString::fromStdString(frozenFolder() + "/qt.png");
    for (auto _ : state) {
        QImageWriter writer(path, "png");
        writer.setQuality(100);
        if (!writer.write(image))
            state.SkipWithError("Qt did not write the image");
    }
    ::unlink(path.toLocal8Bit().constData());
}
BENCHMARK(BM_WriteFrozenImageWithQt)->Unit(benchmark::kMillisecond)->Iterations(3);

/// What the overlay does with it: decode through FrozenImage.
void BM_ReadFrozenImage(benchmark::State& state)
{
    if (!writeFrozen(frozenPath()))
        state.SkipWithError("the frozen image was not written");
    for (auto _ : state) {
        auto image = FrozenImage::loadFrozenImage(frozenPath());
        if (!image || image->size() != QSize(screenWidth, screenHeight))
            state.SkipWithError("the frozen image did not read back");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ReadFrozenImage)->Unit(benchmark::kMillisecond)->Iterations(10);

/// Photographing the whole screen into a frozen image, as the program does for one monitor.
void BM_PhotographIntoFile(benchmark::State& state)
{
    Screen& screen = sharedScreen();
    if (!screen.ok()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("DISPLAY", screen.display.c_str(), 1);
    auto opened = RootPixels::open();
    if (!std::holds_alternative<std::unique_ptr<RootPixels>>(opened)) {
        state.SkipWithError("no root pixels");
        return;
    }
    RootPixels& root = *std::get<std::unique_ptr<RootPixels>>(opened);
    for (auto _ : state) {
        ::unlink(frozenPath().c_str());
        const int fd = ::open(frozenPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        PngCodec::RowWriter writer(screenWidth, screenHeight, PngCodec::RowWriter::toDescriptor(fd));
        const auto problem = root.read({0, 0, screenWidth, screenHeight},
                                       [&](const std::uint8_t* row) { return writer.addRow(row); });
        if (problem || !writer.finish())
            state.SkipWithError("photographing failed");
        ::close(fd);
    }
}
BENCHMARK(BM_PhotographIntoFile)->Unit(benchmark::kMillisecond)->Iterations(10);

/// What one start showed: the time to the first paint of every display, and the overlay's peak
/// resident memory by then.
struct Start {
    double firstPaintMs = 0;
    double peakMB = 0;
    /// Processor time by then: the overlay's (all its threads) and the X server's.
    double overlayCpuMs = 0;
    double serverCpuMs = 0;
};

/// The processor time a process has used so far (user and system, all its threads), in ms.
double cpuMs(pid_t pid)
{
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat)
        return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* fields = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0, system = 0;
    // After the name: state, then 10 fields up to utime and stime.
    if (!fields ||
        std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return double(user + system) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

/// The peak resident memory of a process so far (VmHWM), in megabytes; 0 when unreadable.
double peakResidentMB(pid_t pid)
{
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return 0;
    char line[256];
    double mb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            mb = std::atof(line + 6) / 1024;
    std::fclose(status);
    return mb;
}

/// The probe pixel of each display (starting at those x) before anything is shown.
std::vector<std::uint32_t> probes(const Screen& screen, const std::vector<int>& displayStarts)
{
    std::vector<std::uint32_t> pixels;
    for (const int x : displayStarts)
        pixels.push_back(screen.probe(x));
    return pixels;
}

/// Waits until every display's probe pixel differs from before (the overlay's first paint
/// there); the milliseconds since started, or nothing after 20 s.
std::optional<double> waitForFirstPaint(const Screen& screen, const std::vector<int>& displayStarts,
                                        const std::vector<std::uint32_t>& before, Clock::time_point started)
{
    std::vector<bool> painted(displayStarts.size(), false);
    while (millisecondsSince(started) < 20000) {
        for (std::size_t i = 0; i < displayStarts.size(); ++i)
            painted[i] = painted[i] || screen.probe(displayStarts[i]) != before[i];
        if (std::all_of(painted.begin(), painted.end(), [](bool p) { return p; }))
            return millisecondsSince(started);
        ::usleep(1000);
    }
    return std::nullopt;
}

/// How a capture ended: its exit code (-1 when a signal ended it) and the kernel's account of it.
struct Ending {
    int code = -1;
    rusage usage{};
};

/// Runs xdotool with keys until the capture ends (the first press may come before the keyboard
/// is grabbed); nothing when it did not end within the attempts, and then it is killed.
std::optional<Ending> pressUntilEnded(const Screen& screen, pid_t capture,
                                      const std::vector<std::string>& keys)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const pid_t key = start("xdotool", keys, {"DISPLAY=" + screen.display});
        if (key > 0)
            waitFor(key, 5000);
        int status = 0;
        Ending ending;
        if (::wait4(capture, &status, WNOHANG, &ending.usage) == capture) {
            ending.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return ending;
        }
        ::usleep(100000);
    }
    ::kill(capture, SIGKILL);
    ::waitpid(capture, nullptr, 0);
    return std::nullopt;
}

/// Starts program, waits until every display (one probe each, at displayStarts) is dimmed,
/// presses Escape and waits for the end. Nothing when it did not show, end with 10 or leave the
/// runtime directory empty.
std::optional<Start> timeToFirstPaint(const Screen& screen, const std::string& program,
                                      const std::vector<std::string>& arguments, const std::string& runtime,
                                      std::vector<std::string> environment = {},
                                      const std::vector<int>& displayStarts = {0})
{
    const std::vector<std::uint32_t> before = probes(screen, displayStarts);
    const double serverBefore = cpuMs(screen.serverProcess());
    const auto started = Clock::now();
    // This process runs Qt off screen (BenchSupport); the programs must not inherit that.
    environment.insert(environment.end(),
                       {"DISPLAY=" + screen.display, "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=xcb"});
    const pid_t capture = start(program, arguments, environment);
    if (capture < 0)
        return std::nullopt;
    std::optional<Start> shown;
    if (const auto firstPaint = waitForFirstPaint(screen, displayStarts, before, started))
        shown = Start{*firstPaint, peakResidentMB(capture), cpuMs(capture),
                      cpuMs(screen.serverProcess()) - serverBefore};
    const auto ending = pressUntilEnded(screen, capture, {"key", "Escape"});
    std::error_code ignored;
    const bool clean = std::filesystem::is_empty(runtime, ignored);
    if (!ending || ending->code != 10 || !clean)
        return std::nullopt;
    return shown;
}

/// Peak resident memory of a whole capture over the given displays: the overlay shown, the
/// pointer on the first display, Return exports that whole display (5120 x 2880) and the program
/// ends. Megabytes, from the kernel's account of the ended process; nothing when it failed.
std::optional<double> peakOfCaptureWithExport(const Screen& screen, const std::vector<std::string>& arguments,
                                              const std::vector<int>& displayStarts, const std::string& out)
{
    const std::vector<std::uint32_t> before = probes(screen, displayStarts);
    const auto started = Clock::now();
    const pid_t capture =
        start(builtProgram("MirrowenShot"), arguments, {"DISPLAY=" + screen.display, "QT_QPA_PLATFORM=xcb"});
    if (capture < 0)
        return std::nullopt;
    waitForFirstPaint(screen, displayStarts, before, started);
    const auto ending = pressUntilEnded(screen, capture, {"mousemove", "2560", "1440", "key", "Return"});
    if (!ending || ending->code != 0 || !std::filesystem::exists(out))
        return std::nullopt;
    return ending->usage.ru_maxrss / 1024.0;
}

/// A frozen image as a host writes it: Qt's PNG writer with its defaults (libpng's: zlib level 6,
/// adaptive filters), of a screenshot-like picture; one file per seed, made once.
std::string hostFrozenImage(int seed)
{
    const std::string path = frozenFolder() + "/host-" + std::to_string(seed) + ".png";
    if (!std::filesystem::exists(path)) {
        BenchSupport::ensureApplication();
        QImageWriter writer(QString::fromStdString(path), "png");
        if (!writer.write(BenchSupport::screenshotLike(screenWidth, screenHeight, seed)))
            return {};
    }
    return path;
}

/// Median of the overlay started by the host on one display, for the ratio.
std::optional<Start> oneDisplay;
/// Peak resident memory of a whole capture of two displays with an export.
std::optional<double> exportPeakMB;

/// MirrowenShot as the host starts it, over `displays` 5K frozen images side by side on a screen
/// that holds them all; the medians of the first paint of every display and of the peak memory.
std::optional<Start> overlayStart(benchmark::State& state, int displays)
{
    Screen& screen = displays == 1 ? sharedScreen() : wideScreen();
    QTemporaryDir runtime;
    const std::string folder = runtime.path().toStdString();
    if (!screen.ok()) {
        state.SkipWithError("Xvfb did not start");
        return std::nullopt;
    }
    const std::string height = std::to_string(screenHeight);
    std::vector<std::string> arguments{"--out", folder + "/out.png", "--canvas",
                                       "0,0," + std::to_string(displays * screenWidth) + "," + height};
    std::vector<int> starts;
    for (int i = 0; i < displays; ++i) {
        const std::string frozen = hostFrozenImage(i);
        if (frozen.empty()) {
            state.SkipWithError("the frozen image was not written");
            return std::nullopt;
        }
        const std::string rect =
            std::to_string(i * screenWidth) + ",0," + std::to_string(screenWidth) + "," + height;
        arguments.insert(arguments.end(), {"--shot", rect + "=" + frozen});
        starts.push_back(i * screenWidth);
    }
    std::vector<double> times, peaks, overlayCpu, serverCpu;
    if (displays == 2) {
        // The whole capture, its export included, once before the timed starts.
        const QTemporaryDir exportFolder;
        const std::string out = exportFolder.path().toStdString() + "/export.png";
        std::vector<std::string> exporting = arguments;
        exporting[1] = out;
        exportPeakMB = peakOfCaptureWithExport(screen, exporting, starts, out);
    }
    for (auto _ : state) {
        const auto shown =
            timeToFirstPaint(screen, builtProgram("MirrowenShot"), arguments, folder, {}, starts);
        if (!shown) {
            state.SkipWithError("the overlay did not show or end with 10");
            return std::nullopt;
        }
        times.push_back(shown->firstPaintMs);
        peaks.push_back(shown->peakMB);
        overlayCpu.push_back(shown->overlayCpuMs);
        serverCpu.push_back(shown->serverCpuMs);
        state.SetIterationTime(shown->firstPaintMs / 1000);
    }
    return Start{median(times), median(peaks), median(overlayCpu), median(serverCpu)};
}

void BM_OverlayStartOneDisplay(benchmark::State& state)
{
    oneDisplay = overlayStart(state, 1);
}
BENCHMARK(BM_OverlayStartOneDisplay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_OverlayStartTwoDisplays(benchmark::State& state)
{
    const auto shown = overlayStart(state, 2);
    if (!shown)
        return;
    std::printf("capture-start: %.0f ms (target <= %.0f ms) %s; two 5120 x 2880 frozen PNGs as a host writes "
                "them, process start to the first paint of both displays\n",
                shown->firstPaintMs, overlayTargetMs, shown->firstPaintMs <= overlayTargetMs ? "ok" : "MISS");
    if (oneDisplay) {
        const double ratio = shown->firstPaintMs / oneDisplay->firstPaintMs;
        // Information only: the desktop's own two-monitor figure, below, has the target.
        std::printf("capture-start-two-over-one: %.2f x; one display %.0f ms\n", ratio,
                    oneDisplay->firstPaintMs);
        // Processor time (10 ms ticks) shows how much of the second display's work the cores can
        // take on side by side with the first's.
        std::printf("capture-start-cpu: processor time to the first paint on %ld cores: one display %.0f ms "
                    "(overlay) + %.0f ms (X server), two displays %.0f + %.0f ms\n",
                    ::sysconf(_SC_NPROCESSORS_ONLN), oneDisplay->overlayCpuMs, oneDisplay->serverCpuMs,
                    shown->overlayCpuMs, shown->serverCpuMs);
    }
    const double frozenMB = 2.0 * screenWidth * screenHeight * 4 / (1024 * 1024);
    if (exportPeakMB) {
        const double memory = *exportPeakMB / frozenMB;
        std::printf("capture-memory: %.2f x (target <= %.1f x) %s; peak resident %.0f MB over a capture that "
                    "exports a whole display (%.0f MB at the first paint), frozen pixels %.0f MB\n",
                    memory, memoryTarget, memory <= memoryTarget ? "ok" : "MISS", *exportPeakMB,
                    shown->peakMB, frozenMB);
    } else {
        std::printf("capture-memory: not measured (the exporting capture failed)\n");
    }
    std::fflush(stdout);
}
BENCHMARK(BM_OverlayStartTwoDisplays)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// The desktop's capture command timed from its start to the overlay complete on every monitor, as
// a person sees it: a second client reads small patches of the screen, spread over each monitor,
// until every one of them shows the desktop dimmed. The same for flameshot, for comparison.

/// Start to the overlay complete on a 5120 x 2880 monitor.
constexpr double completeTargetMs = 200;
/// Two monitors (5120 x 2880 and 2560 x 1440) over one.
constexpr double twoMonitorsTarget = 1.4;
/// The first monitor complete to the last.
constexpr double spreadTargetMs = 5;
/// The capture's start over flameshot's.
constexpr double peerTarget = 0.25;

/// A monitor in root coordinates.
struct Monitor {
    int x, y, width, height;
};

/// One patch of the screen: its monitor and top left corner.
struct Patch {
    std::size_t monitor;
    std::int16_t x, y;
};

/// Where a desktop's patches are: corners, edge middles and middles of its monitors with the
/// pointer away from all of them, or the final look's grid with the pointer beside the first
/// monitor's middle patch.
enum class Patches { corners, grid };

/// A private X server showing the desktop picture, split into the given monitors (xrandr's, the
/// first one primary) when there are several, with the pointer as the patches say. Its
/// connection stays open as long as it lives, so the server never resets between runs.
class XDesktop {
    BenchX::Server server; // first: the display is its

public:
    XDesktop(int width, int height, std::vector<Monitor> layout, Patches placed = Patches::corners)
        : server(width, height), display(server.display), monitors(std::move(layout))
    {
        if (!server.ok()) {
            problem = "Xvfb did not start";
            return;
        }
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            problem = "no connection to Xvfb";
            return;
        }
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (!paintPicture())
            return;
        for (std::size_t i = 0; monitors.size() > 1 && i < monitors.size(); ++i) {
            const Monitor& m = monitors[i];
            // 96 dots per inch.
            const std::string geometry = std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) +
                                         "x" + std::to_string(m.height) + "/" +
                                         std::to_string(m.height * 254 / 960) + "+" + std::to_string(m.x) +
                                         "+" + std::to_string(m.y);
            const pid_t xrandr = start("xrandr",
                                       {"--setmonitor", (i == 0 ? "*M" : "M") + std::to_string(i + 1),
                                        geometry, i == 0 ? "screen" : "none"},
                                       {"DISPLAY=" + display});
            if (xrandr < 0 || waitFor(xrandr, 10000) != 0) {
                problem = "xrandr --setmonitor failed";
                return;
            }
        }
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const Monitor& m = monitors[i];
            const auto corners = placed == Patches::corners ? DesktopProbe::patchCorners(m.width, m.height)
                                                            : DesktopProbe::gridCorners(m.width, m.height);
            for (const auto& [x, y] : corners)
                patches.push_back({i, std::int16_t(m.x + x), std::int16_t(m.y + y)});
        }
        // On the grid the pointer is 70 pixels up and left of the middle patch, so that a loupe
        // drawn below and right of the pointer covers it.
        const Monitor& first = monitors.front();
        const auto [pointerX, pointerY] =
            placed == Patches::corners
                ? std::pair{first.x + first.width / 4, first.y + first.height / 4}
                : std::pair{first.x + first.width / 2 - 70, first.y + first.height / 2 - 70};
        xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, std::int16_t(pointerX),
                         std::int16_t(pointerY));
        if (!sweep())
            problem = "the screen could not be read";
    }
    ~XDesktop()
    {
        if (connection)
            xcb_disconnect(connection);
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool ok() const { return problem.empty(); }
    std::size_t monitorCount() const { return monitors.size(); }
    std::size_t monitorOf(std::size_t patch) const { return patches[patch].monitor; }
    // This process runs Qt off screen (BenchSupport); the programs must not inherit that.
    std::vector<std::string> programEnvironment() const
    {
        return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
    }
    std::vector<std::string> removedEnvironment() const { return {}; }
    void pressEscape()
    {
        const pid_t key = start("xdotool", {"key", "Escape"}, {"DISPLAY=" + display});
        if (key > 0)
            waitFor(key, 2000);
    }
    /// The server answers every sweep at once; about a millisecond between them leaves it time
    /// for the programs.
    static constexpr auto sweepPause = std::chrono::microseconds(1000);

    /// Every patch as the screen shows it now, read in one round trip; nothing when the server
    /// did not answer.
    std::optional<Sweep> sweep() const
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const Patch& patch : patches)
            cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, patch.x,
                                            patch.y, patchSize, patchSize, ~0u));
        std::vector<Pixels> pixels(patches.size());
        bool answered = true;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_get_image_reply(connection, cookies[i], &error);
            if (reply && std::size_t(xcb_get_image_data_length(reply)) >= sizeof(Pixels))
                std::memcpy(pixels[i].data(), xcb_get_image_data(reply), sizeof(Pixels));
            else
                answered = false;
            std::free(reply);
            std::free(error);
        }
        if (!answered)
            return std::nullopt;
        return Sweep{pixels, std::vector<Clock::time_point>(pixels.size(), Clock::now())};
    }

    std::string display;
    std::vector<Monitor> monitors;
    std::vector<Patch> patches;
    /// Why the desktop cannot be used; empty when it can.
    std::string problem;

private:
    /// Tiles the root's background with the picture.
    bool paintPicture()
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        bool fourBytes = false;
        for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
            fourBytes =
                fourBytes || (format.data->depth == screen->root_depth && format.data->bits_per_pixel == 32);
        if (screen->root_depth != 24 || !fourBytes || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            problem = "the screen's pixels are not 32-bit little-endian";
            return false;
        }
        constexpr int tile = DesktopProbe::pictureTile;
        constexpr int band = 32; // rows a request: 128 KB, within the core protocol's request size
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, tile, tile);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        std::vector<std::uint32_t> rows(std::size_t(tile) * band);
        for (int top = 0; top < tile; top += band) {
            for (int y = 0; y < band; ++y)
                for (int x = 0; x < tile; ++x)
                    rows[std::size_t(y) * tile + std::size_t(x)] = desktopPixel(x, top + y);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, tile, band, 0, std::int16_t(top),
                          0, screen->root_depth, std::uint32_t(rows.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
        xcb_free_gc(connection, gc);
        xcb_free_pixmap(connection, pixmap);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        if (xcb_connection_has_error(connection)) {
            problem = "the desktop picture could not be painted";
            return false;
        }
        return true;
    }

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

/// One 5120 x 2880 monitor.
XDesktop& oneMonitorDesktop()
{
    static XDesktop desktop(screenWidth, screenHeight, {{0, 0, screenWidth, screenHeight}});
    return desktop;
}

/// A 7680 x 2880 screen: a 5120 x 2880 monitor (primary) and a 2560 x 1440 one to its right.
XDesktop& twoMonitorDesktop()
{
    static XDesktop desktop(screenWidth + 2560, screenHeight,
                            {{0, 0, screenWidth, screenHeight}, {screenWidth, 0, 2560, 1440}});
    return desktop;
}

/// The processes whose parent is parent.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!stat)
            continue;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        const char* fields = read ? std::strrchr(line, ')') : nullptr;
        int ppid = 0;
        if (fields && std::sscanf(fields + 2, "%*c %d", &ppid) == 1 && ppid == parent)
            children.push_back(pid_t(std::stoi(name)));
    }
    return children;
}

/// The full path of an executable program found in PATH, or nothing.
std::optional<std::string> onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', from), folders.size());
        const std::string folder = folders.substr(from, colon - from);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = colon + 1;
    }
    return std::nullopt;
}

/// A peer screenshot tool on the desktop: a warm-up run, then the timed runs. Each run gets a
/// session bus of its own, ended after it with whatever the bus started, so that no daemon stays
/// resident from one run to the next; its home is private, with the configuration files given
/// (paths under the home, and their text).
Series peerSeries(XDesktop& desktop, const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& configuration,
                  Criterion criterion = Criterion::dimmed)
{
    Series series;
    if (!desktop.ok()) {
        series.problem = desktop.problem;
        return series;
    }
    const QTemporaryDir home;
    const std::string homePath = home.path().toStdString();
    std::error_code failed;
    std::filesystem::create_directories(homePath + "/runtime", failed);
    std::filesystem::permissions(homePath + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failed);
    for (const auto& [path, text] : configuration) {
        const std::filesystem::path file = homePath + "/" + path;
        std::filesystem::create_directories(file.parent_path(), failed);
        if (std::FILE* config = std::fopen(file.c_str(), "w")) {
            std::fputs(text.c_str(), config);
            std::fclose(config);
        }
    }
    const std::string bus = homePath + "/bus";
    const std::vector<std::string> environment{"HOME=" + homePath,
                                               "XDG_CONFIG_HOME=" + homePath + "/config",
                                               "XDG_CACHE_HOME=" + homePath + "/cache",
                                               "XDG_DATA_HOME=" + homePath + "/data",
                                               "XDG_RUNTIME_DIR=" + homePath + "/runtime",
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus};
    const std::string name = std::filesystem::path(program).filename().string();
    for (int run = 0; run <= timedRuns && series.problem.empty(); ++run) {
        ::unlink(bus.c_str());
        const pid_t daemon =
            start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
        const auto launched = Clock::now();
        while (daemon > 0 && !std::filesystem::exists(bus, failed) && millisecondsSince(launched) < 5000)
            ::usleep(2000);
        if (daemon < 0 || !std::filesystem::exists(bus, failed)) {
            series.problem = "the session bus did not start";
        } else {
            const Watched watched = watch(criterion, desktop, program, arguments, environment);
            if (!watched.problem.empty())
                series.problem = name + ": " + watched.problem;
            else if (run > 0)
                series.runs.push_back(*watched.shown);
        }
        for (const pid_t started : childrenOf(daemon))
            BenchX::stop(started);
        BenchX::stop(daemon);
    }
    return series;
}

/// flameshot gui with every first-run message off; for the dimmed desktop alone also its help
/// text and loupe, which the final look keeps as flameshot shows them by default.
Series flameshotSeries(XDesktop& desktop, const std::string& flameshot,
                       Criterion criterion = Criterion::dimmed)
{
    const std::string chrome = criterion == Criterion::dimmed ? "showHelp=false\nshowMagnifier=false\n" : "";
    return peerSeries(desktop, flameshot, {"gui"},
                      {{"config/flameshot/flameshot.ini",
                        "[General]\n" + chrome +
                            "showSidePanelButton=false\nshowDesktopNotification=false\n"
                            "showStartupLaunchMessage=false\ndisabledTrayIcon=true\ncheckForUpdates=false\n"
                            "startupLaunch=false\nautoCloseIdleDaemon=true\n"}},
                      criterion);
}

/// The one-monitor runs of mirrowen-capture, for the two-monitor figures and the comparison.
std::optional<Series> captureOneMonitor;
std::optional<Series> captureTwoMonitors;

void BM_DesktopCaptureStart(benchmark::State& state)
{
    Series series;
    for (auto _ : state) {
        series = captureSeries(oneMonitorDesktop(), captureProgram());
        if (!series.ok()) {
            state.SkipWithError(("mirrowen-capture on one monitor: " + series.problem).c_str());
            std::printf("desktop-capture-start: not measured; %s\n", series.problem.c_str());
            std::fflush(stdout);
            return;
        }
        state.SetIterationTime(series.median(&Appearance::completeMs) / 1000);
    }
    captureOneMonitor = series;

    // A frozen PNG's write and read, timed in this process with the program's own codec.
    std::vector<double> writes;
    std::vector<double> reads;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        writeFrozen(frozenPath());
        writes.push_back(millisecondsSince(t));
        t = Clock::now();
        benchmark::DoNotOptimize(FrozenImage::loadFrozenImage(frozenPath()));
        reads.push_back(millisecondsSince(t));
    }
    const double complete = series.median(&Appearance::completeMs);
    const double firstPaint = series.median(&Appearance::firstPaintMs);
    const double write = median(writes);
    const double read = median(reads);
    state.counters["write_ms"] = write;
    state.counters["read_ms"] = read;
    std::printf(
        "desktop-capture-start: %.0f ms (target <= %.0f ms) %s; mirrowen-capture on one 5120 x 2880 "
        "monitor, start to the dimmed desktop complete at all %zu patches, median of %d (%s ms; longest "
        "gap between sweeps %.0f ms); a 5K frozen PNG's write %.0f ms + read %.0f ms\n",
        complete, completeTargetMs, complete <= completeTargetMs ? "ok" : "MISS",
        oneMonitorDesktop().patches.size(), timedRuns, series.list(&Appearance::completeMs).c_str(),
        series.median(&Appearance::longestGapMs), write, read);
    std::printf("desktop-capture-first-paint: %.0f ms (target <= %.0f ms) %s; the same runs to the first "
                "change on screen (%s ms)\n",
                firstPaint, desktopTargetMs, firstPaint <= desktopTargetMs ? "ok" : "MISS",
                series.list(&Appearance::firstPaintMs).c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_DesktopCaptureStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_DesktopCaptureStartTwoMonitors(benchmark::State& state)
{
    Series series;
    for (auto _ : state) {
        series = captureSeries(twoMonitorDesktop(), captureProgram());
        if (!series.ok()) {
            state.SkipWithError(("mirrowen-capture on two monitors: " + series.problem).c_str());
            std::printf("desktop-capture-start-two: not measured; %s\n", series.problem.c_str());
            std::fflush(stdout);
            return;
        }
        state.SetIterationTime(series.median(&Appearance::completeMs) / 1000);
    }
    captureTwoMonitors = series;
    const double complete = series.median(&Appearance::completeMs);
    const std::string runs = series.list(&Appearance::completeMs);
    if (captureOneMonitor) {
        const double one = captureOneMonitor->median(&Appearance::completeMs);
        const double limit = twoMonitorsTarget * one;
        std::printf(
            "desktop-capture-start-two: %.0f ms (target <= %.1f x %.0f = %.0f ms) %s; a 7680 x 2880 "
            "screen as monitors of 5120 x 2880 (primary) and 2560 x 1440, start to both complete, median "
            "of %d (%s ms; longest gap between sweeps %.0f ms), first paint of both %.0f ms\n",
            complete, twoMonitorsTarget, one, limit, complete <= limit ? "ok" : "MISS", timedRuns,
            runs.c_str(), series.median(&Appearance::longestGapMs), series.median(&Appearance::firstPaintMs));
    } else {
        std::printf(
            "desktop-capture-start-two: %.0f ms (target unknown: no one-monitor figure); start to both "
            "monitors complete (%s ms)\n",
            complete, runs.c_str());
    }
    const double spread = series.median(&Appearance::spreadMs);
    std::printf(
        "appearance-spread: %.1f ms (target <= %.0f ms) %s; the first monitor complete to the last in "
        "the same runs (%s ms)\n",
        spread, spreadTargetMs, spread <= spreadTargetMs ? "ok" : "MISS",
        series.list(&Appearance::spreadMs, 1).c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_DesktopCaptureStartTwoMonitors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

/// flameshot gui, Debian's, measured the same way, when it is installed.
void BM_PeerFlameshot(benchmark::State& state)
{
    const auto flameshot = onPath("flameshot");
    std::string skipped;
    if (!flameshot)
        skipped = "flameshot is not on PATH (scripts/install-deps --bench installs it)";
    else if (!onPath("dbus-daemon"))
        skipped = "dbus-daemon, which flameshot needs, is not on PATH";
    Series one, two;
    for (auto _ : state) {
        if (!skipped.empty())
            break;
        one = flameshotSeries(oneMonitorDesktop(), *flameshot);
        two = one.ok() ? flameshotSeries(twoMonitorDesktop(), *flameshot) : Series{};
        if (!one.ok() || !two.ok()) {
            skipped = !one.ok() ? one.problem : two.problem;
            break;
        }
        state.SetIterationTime(one.median(&Appearance::completeMs) / 1000);
    }
    if (!skipped.empty()) {
        state.SkipWithError(skipped.c_str());
        std::printf("peer-flameshot: skipped; %s\n", skipped.c_str());
        std::fflush(stdout);
        return;
    }
    const double oneMs = one.median(&Appearance::completeMs);
    const double twoMs = two.median(&Appearance::completeMs);
    std::printf(
        "peer-flameshot: %.0f ms one monitor, %.0f ms two monitors; flameshot gui with a session bus of "
        "its own and no daemon running, start to its dimmed desktop complete at the same patches, medians "
        "of %d (one: %s ms; two: %s ms; first to last monitor %.1f ms; longest gap between sweeps %.0f / "
        "%.0f "
        "ms)\n",
        oneMs, twoMs, timedRuns, one.list(&Appearance::completeMs).c_str(),
        two.list(&Appearance::completeMs).c_str(), two.median(&Appearance::spreadMs),
        one.median(&Appearance::longestGapMs), two.median(&Appearance::longestGapMs));
    if (captureOneMonitor && captureTwoMonitors) {
        const double oneRatio = captureOneMonitor->median(&Appearance::completeMs) / oneMs;
        const double twoRatio = captureTwoMonitors->median(&Appearance::completeMs) / twoMs;
        std::printf("capture-start-vs-flameshot: %.2f x one monitor, %.2f x two (target <= %.2f x) %s\n",
                    oneRatio, twoRatio, peerTarget,
                    oneRatio <= peerTarget && twoRatio <= peerTarget ? "ok" : "MISS");
    } else {
        std::printf("capture-start-vs-flameshot: not measured (mirrowen-capture's runs failed)\n");
    }
    std::fflush(stdout);
}
BENCHMARK(BM_PeerFlameshot)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The final look: from the start until every monitor shows what it will show once the picture
// has settled (the dimmed desktop with the hint, loupe and size tag drawn), on 35 patches per
// monitor read about every 10 ms, the start being the first sweep from which on 90 % of the
// patches of every monitor show their settled look. Ours beside flameshot, ksnip and spectacle,
// on one 3840 x 2160 monitor and on 3840 x 2160 + 2560 x 1440, on all processors and with every
// program started (the X server included) bound to two.

/// Our final look over flameshot's.
constexpr double finalLookTarget = 0.5;
/// Our freeze (every monitor dimmed) over flameshot's final look.
constexpr double freezeTarget = 0.25;

struct FinalLookLayout {
    const char* name;
    int width, height;
    std::vector<Monitor> monitors;
};

const FinalLookLayout& finalLookLayout(int layout)
{
    static const std::vector<FinalLookLayout> layouts{
        {"one 3840 x 2160", 3840, 2160, {{0, 0, 3840, 2160}}},
        {"3840 x 2160 + 2560 x 1440", 3840 + 2560, 2160, {{0, 0, 3840, 2160}, {3840, 0, 2560, 1440}}}};
    return layouts[std::size_t(layout)];
}

/// A series' figure as "101 ms (runs 34 / 60 / 101 / 120 / 134)", or why there is none.
std::string describe(const Series& series, double Appearance::*field)
{
    if (!series.ok())
        return "not measured (" + series.problem + ")";
    char median[32];
    std::snprintf(median, sizeof median, "%.0f ms", series.median(field));
    return std::string(median) + " (" + series.list(field) + ")";
}

/// The phases of the floor's runs (mirrowen_xcb_freeze_alone), medians in milliseconds: the
/// process start to main, connecting, reading the pixels, the window's exposure and the paint.
struct FloorPhases {
    double start = 0, connect = 0, pixels = 0, expose = 0, paint = 0;
};

/// The monotonic clock in milliseconds, as the floor program writes it.
double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

/// Reads the lines the floor's runs appended to path (the warm-up's first) into medians; the
/// process start comes from runs of their own, started here and ended at main.
std::optional<FloorPhases> floorPhases(const std::string& path)
{
    std::vector<double> connect, pixels, expose, paint, toMain;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        double t[5];
        bool first = true;
        while (std::fscanf(file, "%lf %lf %lf %lf %lf", &t[0], &t[1], &t[2], &t[3], &t[4]) == 5) {
            if (!std::exchange(first, false)) {
                connect.push_back(t[1] - t[0]);
                pixels.push_back(t[2] - t[1]);
                expose.push_back(t[3] - t[2]);
                paint.push_back(t[4] - t[3]);
            }
        }
        std::fclose(file);
    }
    const std::string mainPath = path + ".main";
    for (int run = 0; run <= timedRuns; ++run) {
        ::unlink(mainPath.c_str());
        const double before = monotonicMs();
        const pid_t floor = start(MIRROWEN_XCB_FREEZE_ALONE_BIN, {"--exit", "--times", mainPath});
        if (floor < 0 || waitFor(floor, 5000) != 0)
            return std::nullopt;
        std::FILE* file = std::fopen(mainPath.c_str(), "r");
        double atMain = 0;
        const bool read = file && std::fscanf(file, "%lf", &atMain) == 1;
        if (file)
            std::fclose(file);
        if (!read)
            return std::nullopt;
        if (run > 0)
            toMain.push_back(atMain - before);
    }
    ::unlink(mainPath.c_str());
    if (connect.empty())
        return std::nullopt;
    return FloorPhases{median(toMain), median(connect), median(pixels), median(expose), median(paint)};
}

void BM_FinalLook(benchmark::State& state, int layout, bool pinned)
{
    const FinalLookLayout& shape = finalLookLayout(layout);
    std::optional<BenchX::PinnedToTwo> pin;
    if (pinned)
        pin.emplace();
    const std::string where = std::string(shape.name) +
                              (pinned ? ", every program on processors " + pin->chosen : ", all processors");
    const std::string figure =
        std::string("final-look-") + (layout == 0 ? "one" : "two") + (pinned ? "-two-cpus" : "");
    XDesktop desktop(shape.width, shape.height, shape.monitors, Patches::grid);
    Series ours, flameshot, ksnip, spectacle, floor, inServer;
    std::optional<FloorPhases> phases, inServerPhases;
    for (auto _ : state) {
        const QTemporaryDir timesFolder;
        const std::string times = timesFolder.path().toStdString() + "/times";
        floor =
            captureSeries(desktop, MIRROWEN_XCB_FREEZE_ALONE_BIN, {"--times", times}, Criterion::finalLook);
        phases = floorPhases(times);
        inServer = captureSeries(desktop, MIRROWEN_XCB_FREEZE_ALONE_BIN,
                                 {"--in-server", "--times", times + "-server"}, Criterion::finalLook);
        inServerPhases = floorPhases(times + "-server");
        ours = captureSeries(desktop, captureProgram(), {}, Criterion::finalLook);
        if (const auto program = onPath("flameshot"))
            flameshot = flameshotSeries(desktop, *program, Criterion::finalLook);
        else
            flameshot.problem = "flameshot is not on PATH (scripts/install-deps --bench installs it)";
        if (const auto program = onPath("ksnip"))
            ksnip = peerSeries(desktop, *program, {"-r"}, {}, Criterion::finalLook);
        else
            ksnip.problem = "ksnip is not on PATH";
        if (const auto program = onPath("spectacle"))
            spectacle = peerSeries(desktop, *program, {"-r", "-b", "-n"}, {}, Criterion::finalLook);
        else
            spectacle.problem = "spectacle is not on PATH";
        if (!ours.ok()) {
            state.SkipWithError(("mirrowen-capture: " + ours.problem).c_str());
            std::printf("%s: not measured; %s\n", figure.c_str(), ours.problem.c_str());
            std::fflush(stdout);
            return;
        }
        state.SetIterationTime(ours.median(&Appearance::completeMs) / 1000);
    }
    const double complete = ours.median(&Appearance::completeMs);
    std::vector<double> runs;
    for (const Appearance& run : ours.runs)
        runs.push_back(run.completeMs);
    const double fastest = *std::min_element(runs.begin(), runs.end());
    std::printf("%s: %s; mirrowen-capture %s, first change %.0f ms, every monitor dimmed %s, every patch "
                "final %s, first to last monitor %.1f ms, longest gap between sweeps %.0f ms; median over "
                "the fastest run %.2f x\n",
                figure.c_str(), where.c_str(), describe(ours, &Appearance::completeMs).c_str(),
                ours.median(&Appearance::firstPaintMs), describe(ours, &Appearance::dimmedMs).c_str(),
                describe(ours, &Appearance::everyPatchMs).c_str(), ours.median(&Appearance::spreadMs),
                ours.median(&Appearance::longestGapMs), complete / fastest);
    double best = 0;
    for (const auto& [name, peer] : {std::pair<const char*, const Series*>{"flameshot gui", &flameshot},
                                     {"ksnip -r", &ksnip},
                                     {"spectacle -r", &spectacle}}) {
        std::printf("%s-peer: %s %s", figure.c_str(), name, describe(*peer, &Appearance::completeMs).c_str());
        if (peer->ok()) {
            const double peerMs = peer->median(&Appearance::completeMs);
            best = best == 0 ? peerMs : std::min(best, peerMs);
            std::printf(", dimmed %.0f ms, every patch final %.0f ms; ours over it %.2f x",
                        peer->median(&Appearance::dimmedMs), peer->median(&Appearance::everyPatchMs),
                        complete / peerMs);
        }
        std::printf("\n");
    }
    std::printf("%s-floor: %s; one process without Qt reading the root's pixels and painting them dimmed "
                "once (mirrowen_xcb_freeze_alone)",
                figure.c_str(), describe(floor, &Appearance::completeMs).c_str());
    if (phases)
        std::printf("; process start to main %.1f ms, connecting %.1f ms, the pixels %.1f ms, the window "
                    "exposed %.1f ms, the paint on screen %.1f ms",
                    phases->start, phases->connect, phases->pixels, phases->expose, phases->paint);
    if (floor.ok())
        std::printf("; ours over the floor %.2f x", complete / floor.median(&Appearance::completeMs));
    std::printf("\n");
    std::printf("%s-floor-in-server: %s; the same with nothing crossing the connection: the root copied "
                "into a pixmap and dimmed there (XRender), shown as a window's background",
                figure.c_str(), describe(inServer, &Appearance::completeMs).c_str());
    if (inServerPhases)
        std::printf("; copied and dimmed %.1f ms, the window mapped and painted %.1f ms",
                    inServerPhases->pixels, inServerPhases->expose);
    if (inServer.ok() && flameshot.ok())
        std::printf("; over flameshot's final look %.2f x",
                    inServer.median(&Appearance::completeMs) / flameshot.median(&Appearance::completeMs));
    std::printf("\n");
    if (flameshot.ok()) {
        const double peer = flameshot.median(&Appearance::completeMs);
        const double finalRatio = complete / peer;
        const double freezeRatio = ours.median(&Appearance::dimmedMs) / peer;
        std::printf(
            "%s-vs-flameshot: final look %.2f x (target <= %.2f x) %s; freeze %.2f x (target <= %.2f x) "
            "%s; ours over the fastest peer %.2f x\n",
            figure.c_str(), finalRatio, finalLookTarget, finalRatio <= finalLookTarget ? "ok" : "MISS",
            freezeRatio, freezeTarget, freezeRatio <= freezeTarget ? "ok" : "MISS", complete / best);
    }
    std::fflush(stdout);
}
BENCHMARK_CAPTURE(BM_FinalLook, one, 0, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_FinalLook, two, 1, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_FinalLook, one_two_cpus, 0, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FinalLook, two_two_cpus, 1, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The same capture on Wayland: a headless sway whose outputs hold the X screen's two monitors'
// device pixels (5120 x 2880 at scale 2 and 2560 x 1440 at scale 1), watched through screencopy
// at the same patches, against the X11 figure of the same run.

/// Wayland's start over X11's with the same pixels.
constexpr double waylandTarget = 1.5;

BenchWayland::SwayDesktop& twoOutputDesktop()
{
    static BenchWayland::SwayDesktop desktop({{screenWidth, screenHeight, 2}, {2560, 1440, 1}});
    return desktop;
}

/// A program's starts on the two-output sway session (the shortcut's arguments, then further),
/// each iteration timed by the median; nothing when they could not be measured, the benchmark
/// then skipped and the figure printed as not measured.
std::optional<Series> swaySeries(benchmark::State& state, const char* figure, const std::string& what,
                                 const std::string& program, const std::vector<std::string>& further = {})
{
    Series series;
    for (auto _ : state) {
        series = captureSeries(twoOutputDesktop(), program, further);
        if (!series.ok()) {
            state.SkipWithError((what + ": " + series.problem).c_str());
            std::printf("%s: not measured; %s\n", figure, series.problem.c_str());
            std::fflush(stdout);
            return std::nullopt;
        }
        state.SetIterationTime(series.median(&Appearance::completeMs) / 1000);
    }
    return series;
}

void BM_WaylandCaptureStartTwoOutputs(benchmark::State& state)
{
    const std::optional<Series> measured =
        swaySeries(state, "wayland-capture-start-two", "mirrowen-capture on Wayland", captureProgram());
    if (!measured)
        return;
    const Series& series = *measured;
    const double complete = series.median(&Appearance::completeMs);
    std::printf(
        "wayland-capture-start-two: %.0f ms; mirrowen-capture on a headless sway 1.7 with outputs of 5120 x "
        "2880 (scale 2) and 2560 x 1440 at %d Hz showing the X screen's picture at the same device pixels, "
        "start to both complete at the same patches (the time of the frame that showed them), median of %d "
        "(%s ms; first to last output %.1f ms; longest gap between sweeps %.0f ms), first paint of both %.0f "
        "ms\n",
        complete, BenchWayland::SwayDesktop::refreshHz, timedRuns,
        series.list(&Appearance::completeMs).c_str(), series.median(&Appearance::spreadMs),
        series.median(&Appearance::longestGapMs), series.median(&Appearance::firstPaintMs));
    if (captureTwoMonitors) {
        const double x11 = captureTwoMonitors->median(&Appearance::completeMs);
        const double ratio = complete / x11;
        std::printf(
            "wayland-capture-start-vs-x11: %.2f x (target <= %.2f x) %s; over desktop-capture-start-two "
            "of this run (%.0f ms), the X11 path to the same pixels\n",
            ratio, waylandTarget, ratio <= waylandTarget ? "ok" : "MISS", x11);
    } else {
        std::printf("wayland-capture-start-vs-x11: not measured (no X11 two-monitor figure in this run)\n");
    }
    std::fflush(stdout);
}
BENCHMARK(BM_WaylandCaptureStartTwoOutputs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

/// Qt's windows alone on the same session: one full-screen window per output that paints the
/// desktop's picture dimmed, the picture made from the formula the desktop shows, with nothing
/// copied, read or decoded. What any overlay drawn in Qt's windows spends before its first frame;
/// no target of its own, it is the floor of wayland-capture-start-two.
void BM_WaylandQtWindowsAlone(benchmark::State& state)
{
    const std::optional<Series> measured =
        swaySeries(state, "wayland-qt-windows-alone", "Qt's windows alone on Wayland",
                   MIRROWEN_QT_WINDOWS_ALONE_BIN, twoOutputDesktop().pictureLefts());
    if (!measured)
        return;
    const double complete = measured->median(&Appearance::completeMs);
    std::printf("wayland-qt-windows-alone: %.0f ms (no target; %s ms); a Qt program's full-screen windows "
                "on the same two outputs painting the desktop's picture dimmed from its formula, nothing "
                "copied, start to both complete at the same patches",
                complete, measured->list(&Appearance::completeMs).c_str());
    if (captureTwoMonitors)
        std::printf("; %.2f x desktop-capture-start-two of this run",
                    complete / captureTwoMonitors->median(&Appearance::completeMs));
    std::printf("\n");
    std::fflush(stdout);
}
BENCHMARK(BM_WaylandQtWindowsAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

/// One window list from sway as the overlay asks for it on Wayland at every pointer move that
/// picks (SwayWindows: one GET_TREE round trip over the IPC socket and its parse), with windows
/// tiled on both outputs. No target: what a hover costs there.
void BM_SwayWindowList(benchmark::State& state)
{
    constexpr std::size_t windowCount = 6;
    BenchWayland::SwayDesktop& desktop = twoOutputDesktop();
    if (!desktop.ok()) {
        state.SkipWithError(desktop.problem.c_str());
        std::printf("sway-window-list: not measured; %s\n", desktop.problem.c_str());
        std::fflush(stdout);
        return;
    }
    std::string socket;
    for (const auto& [name, value] : desktop.wayland().options().env)
        if (name == "SWAYSOCK")
            socket = value;
    SwayWindows sway(socket);
    std::vector<std::unique_ptr<BackgroundProcess>> windows;
    for (std::size_t i = 0; i < windowCount; ++i) {
        const std::string title = "Window " + std::to_string(i + 1);
        windows.push_back(std::make_unique<BackgroundProcess>(
            MIRROWEN_TESTAPP_BIN, std::vector<std::string>{"--title", title, "--geometry", "400x300+0+0"},
            desktop.wayland().options()));
    }
    const bool listed = WaylandSession::waitFor(
        [&] {
            const auto list = sway.windowList();
            return list && list->size() == windowCount;
        },
        20000);
    // sway arranges the tiles anew as each window comes: the lookups start once it has settled.
    ::sleep(1);
    if (!listed) {
        state.SkipWithError("sway did not list the windows");
        std::printf("sway-window-list: not measured; sway did not list the %zu windows\n", windowCount);
        std::fflush(stdout);
        return;
    }
    // A lookup that finds no list (sway answered later than SwayWindows waits) is counted, not
    // retried: the pointer move it served picked nothing.
    std::vector<double> times;
    int unanswered = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto list = sway.windowList();
        times.push_back(millisecondsSince(started));
        if (!list || list->size() != windowCount)
            ++unanswered;
    }
    std::printf(
        "sway-window-list: %.2f ms a lookup (no target; longest %.2f ms, %d of %zu without a list); one "
        "GET_TREE request to sway and its parse with %zu windows on two outputs, as each pointer move "
        "that picks a window asks on Wayland\n",
        median(times), *std::max_element(times.begin(), times.end()), unanswered, times.size(), windowCount);
    std::fflush(stdout);
}
BENCHMARK(BM_SwayWindowList)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
