// CaptureStartBench: from the start of mirrowen-capture to the overlay's first paint on a
// 5120 × 2880 screen, and the parts of it that write and read the frozen image.
#include "BenchSupport.h"
#include "BenchX.h"
#include "shot/Actions.h"
#include "shot/FrozenImage.h"

// The writer and the pixel reader are the capture program's own (its library), so these timings
// are of the very code the program runs.
#include "capture/FrozenPng.h"
#include "capture/RootPixels.h"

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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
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
constexpr double targetMs = 400;

/// A private 5120 × 2880 X server without a window manager, its root painted one light colour
/// so that the overlay's dimming shows at once.
class Screen {
public:
    Screen()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        server = start("Xvfb",
                       {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                        std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24", "-nolisten",
                        "tcp", "-noreset"},
                       {});
        ::close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return;
        display = ":" + number;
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
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }

    bool ok() const { return connection && !xcb_connection_has_error(connection); }

    /// The probe pixel: bottom left, away from the hint and from any toolbar.
    std::uint32_t probe() const
    {
        auto* reply = xcb_get_image_reply(connection,
                                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                        40, screenHeight - 40, 1, 1, ~0u),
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

    pid_t server = -1;
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

Screen& sharedScreen()
{
    static Screen screen;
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
    FrozenPng::Writer writer(fd, image.width(), image.height());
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
        FrozenPng::Writer writer(fd, screenWidth, screenHeight);
        const auto problem = root.read({0, 0, screenWidth, screenHeight},
                                       [&](const std::uint8_t* row) { return writer.addRow(row); });
        if (problem || !writer.finish())
            state.SkipWithError("photographing failed");
        ::close(fd);
    }
}
BENCHMARK(BM_PhotographIntoFile)->Unit(benchmark::kMillisecond)->Iterations(10);

/// Starts program, waits for the dimmed screen, presses Escape and waits for the end. The time
/// to the first paint, or nothing when it did not show, end with 10 or leave the runtime
/// directory empty.
std::optional<double> timeToFirstPaint(const Screen& screen, const std::string& program,
                                       const std::vector<std::string>& arguments, const std::string& runtime,
                                       std::vector<std::string> environment = {})
{
    const std::uint32_t before = screen.probe();
    const auto started = Clock::now();
    // This process runs Qt off screen (BenchSupport); the programs must not inherit that.
    environment.insert(environment.end(),
                       {"DISPLAY=" + screen.display, "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=xcb"});
    const pid_t capture = start(program, arguments, environment);
    if (capture < 0)
        return std::nullopt;
    std::optional<double> firstPaint;
    while (!firstPaint && millisecondsSince(started) < 20000) {
        if (screen.probe() != before)
            firstPaint = millisecondsSince(started);
        else
            ::usleep(1000);
    }
    // Escape once the keyboard is grabbed: pressed until the capture ends.
    std::optional<int> code;
    for (int attempt = 0; attempt < 50 && !code; ++attempt) {
        const pid_t key = start("xdotool", {"key", "Escape"}, {"DISPLAY=" + screen.display});
        if (key > 0)
            waitFor(key, 5000);
        int status = 0;
        if (::waitpid(capture, &status, WNOHANG) == capture)
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        else
            ::usleep(100000);
    }
    if (!code)
        code = waitFor(capture, 5000);
    std::error_code ignored;
    const bool clean = std::filesystem::is_empty(runtime, ignored);
    if (code != 10 || !clean)
        return std::nullopt;
    return firstPaint;
}

/// The medians of the overlay alone, for the summary.
std::optional<double> overlayAloneMs;

/// The overlay alone over a frozen image written beforehand, started as mirrowen-capture starts
/// it: the part of the start that is not the capture program's.
void BM_OverlayStart(benchmark::State& state)
{
    Screen& screen = sharedScreen();
    QTemporaryDir runtime;
    const std::string folder = runtime.path().toStdString();
    const std::string frozen = frozenFolder() + "/overlay-start.png";
    if (!screen.ok() || !writeFrozen(frozen)) {
        state.SkipWithError("no screen or no frozen image");
        return;
    }
    const std::string rect = "0,0," + std::to_string(screenWidth) + "," + std::to_string(screenHeight);
    std::vector<double> totals;
    for (auto _ : state) {
        const auto total =
            timeToFirstPaint(screen, builtProgram("MirrowenShot"),
                             {"--out", folder + "/out.png", "--canvas", rect, "--shot", rect + "=" + frozen},
                             folder, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"});
        if (!total) {
            state.SkipWithError("the overlay did not show or end with 10");
            break;
        }
        totals.push_back(*total);
        state.SetIterationTime(*total / 1000);
    }
    if (!totals.empty())
        overlayAloneMs = median(totals);
    ::unlink(frozen.c_str());
}
BENCHMARK(BM_OverlayStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
        const auto total = timeToFirstPaint(screen, captureProgram(), {"--out", folder + "/out.png"}, folder);
        if (!total) {
            state.SkipWithError("the capture did not show, end with 10 or clean up");
            return;
        }
        totals.push_back(*total);
        state.SetIterationTime(*total / 1000);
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
    std::printf("capture-start: %.0f ms (target <= %.0f ms) %s; frozen image write %.0f ms + read %.0f ms = "
                "%.0f %% of it",
                total, targetMs, total <= targetMs ? "ok" : "over", write, read,
                100 * (write + read) / total);
    if (overlayAloneMs)
        std::printf("; the overlay alone %.0f ms", *overlayAloneMs);
    std::printf("\n");
    std::fflush(stdout);
}
BENCHMARK(BM_CaptureStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
