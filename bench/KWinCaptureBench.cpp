// The capture's start on KDE Plasma: mirrowen-capture on a headless KWin 5.27 with a 1× and a 2×
// output, from its start to the overlay complete on both outputs (every patch showing the desktop
// picture dimmed), against Debian's Spectacle (spectacle -r, its region selection) on the same
// session, measured the same way in the same run.
#include "BenchKWin.h"
#include "DesktopProbe.h"
#include "wlclient/KWinScreenshot.h"
#include "wlclient/KWinWindows.h"
#include "wlclient/WaylandScreen.h"

#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using DesktopProbe::Appearance;
using DesktopProbe::Series;
using DesktopProbe::timedRuns;

/// Our start over Spectacle's.
constexpr double spectacleTarget = 0.4;
constexpr int outputWidth = 2560;
constexpr int outputHeight = 1600;

std::filesystem::path buildFolder()
{
    std::error_code failed;
    return std::filesystem::read_symlink("/proc/self/exe", failed).parent_path().parent_path();
}

BenchKWin::KWinDesktop& desktop()
{
    static BenchKWin::KWinDesktop kwin(outputWidth, outputHeight, {1, 2},
                                       (buildFolder() / "bench/mirrowen_qt_windows_alone").string(),
                                       {(buildFolder() / "mirrowen-capture.desktop").string(),
                                        (buildFolder() / "mirrowen-shot.desktop").string()});
    return kwin;
}

std::optional<Series> capture;

void BM_KWinCaptureStart(benchmark::State& state)
{
    Series series;
    for (auto _ : state) {
        series = DesktopProbe::captureSeries(desktop(), (buildFolder() / "mirrowen-capture").string());
        if (!series.ok()) {
            state.SkipWithError(series.problem.c_str());
            std::printf("kwin-capture-start: not measured; %s\n", series.problem.c_str());
            std::fflush(stdout);
            return;
        }
        state.SetIterationTime(series.median(&Appearance::completeMs) / 1000);
    }
    capture = series;
    std::printf("kwin-capture-start: %.0f ms; mirrowen-capture on a headless KWin 5.27 (OpenGL in software) "
                "with two outputs of %d x %d at scales 1 and 2, start to both complete at the same patches, "
                "median of %d (%s ms; first to last output %.1f ms), first paint of both %.0f ms\n",
                series.median(&Appearance::completeMs), outputWidth, outputHeight, timedRuns,
                series.list(&Appearance::completeMs).c_str(), series.median(&Appearance::spreadMs),
                series.median(&Appearance::firstPaintMs));
    std::fflush(stdout);
}
BENCHMARK(BM_KWinCaptureStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

/// spectacle -r with a home of its own, a warm-up run and the timed runs; each ended with Escape.
Series spectacleSeries(const std::string& spectacle)
{
    Series series;
    BenchKWin::KWinDesktop& kwin = desktop();
    if (!kwin.ok()) {
        series.problem = kwin.problem;
        return series;
    }
    const QTemporaryDir home;
    const std::string folder = home.path().toStdString();
    std::error_code failed;
    std::filesystem::create_directories(folder + "/runtime", failed);
    std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failed);
    const std::vector<std::string> environment{"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                                               "XDG_CACHE_HOME=" + folder + "/cache",
                                               "XDG_RUNTIME_DIR=" + folder + "/runtime"};
    for (int run = 0; run <= timedRuns; ++run) {
        const DesktopProbe::Watched watched = DesktopProbe::watchStart(kwin, spectacle, {"-r"}, environment);
        if (!watched.problem.empty()) {
            series.problem = "spectacle: " + watched.problem;
            return series;
        }
        if (run > 0)
            series.runs.push_back(*watched.shown);
    }
    return series;
}

void BM_PeerSpectacle(benchmark::State& state)
{
    const std::string spectacle = "/usr/bin/spectacle";
    Series series;
    std::string skipped;
    for (auto _ : state) {
        if (!std::filesystem::exists(spectacle)) {
            skipped = "spectacle is not installed (scripts/install-deps --bench installs kde-spectacle)";
            break;
        }
        series = spectacleSeries(spectacle);
        if (!series.ok()) {
            skipped = series.problem;
            break;
        }
        state.SetIterationTime(series.median(&Appearance::completeMs) / 1000);
    }
    if (!skipped.empty()) {
        state.SkipWithError(skipped.c_str());
        std::printf("peer-spectacle: skipped; %s\n", skipped.c_str());
        std::fflush(stdout);
        return;
    }
    const double theirs = series.median(&Appearance::completeMs);
    std::printf(
        "peer-spectacle: %.0f ms; spectacle -r (Debian's kde-spectacle) on the same session, start to "
        "its dimmed selection complete at the same patches, median of %d (%s ms)\n",
        theirs, timedRuns, series.list(&Appearance::completeMs).c_str());
    if (capture) {
        const double ratio = capture->median(&Appearance::completeMs) / theirs;
        std::printf("kwin-capture-vs-spectacle: %.2f x (target <= %.2f x) %s\n", ratio, spectacleTarget,
                    ratio <= spectacleTarget ? "ok" : "MISS");
    } else {
        std::printf("kwin-capture-vs-spectacle: not measured (mirrowen-capture's runs failed)\n");
    }
    std::fflush(stdout);
}
BENCHMARK(BM_PeerSpectacle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

/// The parts of the start: Qt's full-screen windows alone painting the picture from its formula
/// (the floor any overlay in Qt's windows stands on), KWin's copies of both outputs as the capture
/// asks for them (into anonymous files, as the capture writes its frozen files), and the window
/// list's script, which the overlay runs beside its start.
void BM_KWinStartParts(benchmark::State& state)
{
    BenchKWin::KWinDesktop& kwin = desktop();
    Series floor;
    std::vector<double> copies, concurrent, lists;
    std::string problem = kwin.problem;
    for (auto _ : state) {
        if (!problem.empty())
            break;
        floor = DesktopProbe::captureSeries(
            kwin, (buildFolder() / "bench/mirrowen_qt_windows_alone").string(), kwin.pictureLefts());
        if (!floor.ok()) {
            problem = floor.problem;
            break;
        }
        setenv("WAYLAND_DISPLAY", kwin.kwin().display().c_str(), 1);
        auto connection = WaylandScreen::Connection::open();
        auto shooter = KWinScreenshot::open();
        if (connection.index() != 0 || shooter.index() != 0) {
            problem = "the bench cannot reach KWin's outputs or its screenshot interface";
            break;
        }
        const auto& outputs = std::get<0>(connection)->outputs();
        for (int run = 0; run < timedRuns && problem.empty(); ++run) {
            const auto started = DesktopProbe::Clock::now();
            for (const WaylandScreen::Output& output : outputs) {
                const int fd = ::memfd_create("bench-frozen", MFD_CLOEXEC);
                const auto copied = std::get<0>(shooter)->copyInto(output, fd);
                ::close(fd);
                if (copied.index() != 0)
                    problem = std::get<1>(copied);
            }
            copies.push_back(DesktopProbe::millisecondsSince(started));
            // Both at once, each on a connection of its own: what asking them together would give.
            const auto together = DesktopProbe::Clock::now();
            std::vector<std::future<bool>> parallel;
            for (const WaylandScreen::Output& output : outputs)
                parallel.push_back(std::async(std::launch::async, [output] {
                    auto own = KWinScreenshot::open();
                    if (own.index() != 0)
                        return false;
                    const int fd = ::memfd_create("bench-frozen", MFD_CLOEXEC);
                    const bool copied = std::get<0>(own)->copyInto(output, fd).index() == 0;
                    ::close(fd);
                    return copied;
                }));
            for (auto& copy : parallel)
                if (!copy.get())
                    problem = "a copy of both at once failed";
            concurrent.push_back(DesktopProbe::millisecondsSince(together));
            const auto asked = DesktopProbe::Clock::now();
            const auto listed = KWinWindows::list();
            if (listed.index() != 0)
                problem = std::get<1>(listed);
            lists.push_back(DesktopProbe::millisecondsSince(asked));
        }
        state.SetIterationTime(floor.median(&Appearance::completeMs) / 1000);
    }
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        std::printf("kwin-start-parts: not measured; %s\n", problem.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf(
        "kwin-qt-windows-alone: %.0f ms (no target; %s ms); a Qt program's full-screen windows on the "
        "same outputs painting the picture dimmed from its formula, nothing copied\n",
        floor.median(&Appearance::completeMs), floor.list(&Appearance::completeMs).c_str());
    std::printf(
        "kwin-copies: %.0f ms (no target; median of %d, longest %.0f ms); KWin's CaptureScreen of both "
        "outputs one after the other, as mirrowen-capture asks, into anonymous files\n",
        BenchX::median(copies), timedRuns, *std::max_element(copies.begin(), copies.end()));
    std::printf("kwin-copies-together: %.0f ms (no target; median of %d); the same two copies asked at once, "
                "each on a connection of its own\n",
                BenchX::median(concurrent), timedRuns);
    std::printf(
        "kwin-window-list: %.0f ms (no target; median of %d, longest %.0f ms); the window list's script "
        "loaded, run, answered and unloaded, beside the overlay's start\n",
        BenchX::median(lists), timedRuns, *std::max_element(lists.begin(), lists.end()));
    std::fflush(stdout);
}
BENCHMARK(BM_KWinStartParts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
