// The capture's start on KDE Plasma: mirrowen-capture on a headless KWin 5.27 with a 1× and a 2×
// output, from its start to the overlay complete on both outputs (every patch showing the desktop
// picture dimmed), against Debian's Spectacle (spectacle -r, its region selection) on the same
// session, measured the same way in the same run.
#include "BenchKWin.h"
#include "DesktopProbe.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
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

} // namespace
