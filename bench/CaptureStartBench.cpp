// CaptureStartBench: from the start of mirrowen-capture to the overlay's first paint on a
// 5120 × 2880 screen, and the parts of it that write and read the frozen image.
#include "BenchSupport.h"
#include "BenchX.h"
#include "overlay/Actions.h"
#include "png/FrozenImage.h"

// The writer and the pixel reader are the capture program's own (its library), so these timings
// are of the very code the program runs.
#include "png/PngCodec.h"
#include "x11/RootPixels.h"

#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using BenchX::Clock;
using BenchX::median;
using BenchX::millisecondsSince;
using BenchX::start;
using BenchX::waitFor;

constexpr int screenWidth = 5120;
constexpr int screenHeight = 2880;
/// The desktop's capture command, photographing included.
constexpr double desktopTargetMs = 400;
/// The overlay started by the host over two 5K frozen images, to its first paint.
constexpr double overlayTargetMs = 300;
constexpr double twoOverOneTarget = 1.1;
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
        std::printf("capture-start-two-over-one: %.2f x (target <= %.1f x) %s; one display %.0f ms\n", ratio,
                    twoOverOneTarget, ratio <= twoOverOneTarget ? "ok" : "MISS", oneDisplay->firstPaintMs);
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

void BM_CaptureStart(benchmark::State& state)
{
    Screen& screen = sharedScreen();
    if (!screen.ok()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    QTemporaryDir runtime;
    std::vector<double> totals;
    for (auto _ : state) {
        const std::string folder = runtime.path().toStdString();
        const auto shown = timeToFirstPaint(screen, captureProgram(), {"--out", folder + "/out.png"}, folder);
        if (!shown) {
            state.SkipWithError("the capture did not show, end with 10 or clean up");
            return;
        }
        totals.push_back(shown->firstPaintMs);
        state.SetIterationTime(shown->firstPaintMs / 1000);
    }

    // The share of the frozen image, timed the same way in this process.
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
    const double total = median(totals);
    const double write = median(writes);
    const double read = median(reads);
    state.counters["write_ms"] = write;
    state.counters["read_ms"] = read;
    std::printf("desktop-capture-start: %.0f ms (target <= %.0f ms) %s; mirrowen-capture on one 5K display, "
                "frozen image write %.0f ms + read %.0f ms = %.0f %% of it\n",
                total, desktopTargetMs, total <= desktopTargetMs ? "ok" : "MISS", write, read,
                100 * (write + read) / total);
    std::fflush(stdout);
}
BENCHMARK(BM_CaptureStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
