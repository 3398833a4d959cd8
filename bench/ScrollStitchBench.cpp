// ScrollStitchBench: placing and appending one 1920 × 1080 frame of a scrolling capture, on one
// core, as the wheel moves a tall page by 60 rows a step.
#include "BenchSupport.h"
#include "BenchX.h"
#include "scroll/Stitcher.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::map<std::string, std::vector<double>> times;

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr int step = 60;

const QImage& page()
{
    static const QImage image = BenchSupport::screenshotLike(frameWidth, 14000, 3);
    return image;
}

/// The frames a capture sees; with noise, every colour byte off by up to two levels (text drawn
/// again), which takes the slower, tolerant search.
std::vector<QImage> frames(int noise)
{
    std::vector<QImage> shown;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> levels(-noise, noise);
    for (int offset = 0; offset + frameHeight <= page().height() && shown.size() < 40; offset += step) {
        QImage frame = page().copy(0, offset, frameWidth, frameHeight);
        if (noise > 0)
            for (int y = 0; y < frame.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
                for (int x = 0; x < frameWidth; ++x)
                    row[x] = qRgb(std::clamp(qRed(row[x]) + levels(random), 0, 255), qGreen(row[x]),
                                  qBlue(row[x]));
            }
        shown.push_back(std::move(frame));
    }
    return shown;
}

void pinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

void stitch(benchmark::State& state, int noise, const char* figure)
{
    pinToOneCore();
    const std::vector<QImage> shown = frames(noise);
    auto stitcher = std::make_unique<Stitching::Stitcher>();
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == shown.size()) {
            state.PauseTiming();
            stitcher = std::make_unique<Stitching::Stitcher>();
            next = 0;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        const Stitching::Step result = stitcher->add(Stitching::FrameView::of(shown[next]));
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        // The first frame is a plain copy; the figure is about the frames that are placed.
        if (next > 0)
            times[figure].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        ++next;
    }
}

void BM_ScrollStitch(benchmark::State& state)
{
    stitch(state, 0, "scroll-stitch");
}
BENCHMARK(BM_ScrollStitch)->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_ScrollStitchNoisy(benchmark::State& state)
{
    stitch(state, 2, "scroll-stitch-noisy");
}
BENCHMARK(BM_ScrollStitchNoisy)->Unit(benchmark::kMillisecond)->Iterations(120);

/// Resident bytes of this process.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

/// What stitching adds to the process, over the image's own size: the frames exist already.
void stitchingMemory()
{
    const std::vector<QImage> shown = frames(0);
    const double before = residentBytes();
    Stitching::Stitcher stitcher;
    for (const QImage& frame : shown)
        stitcher.add(Stitching::FrameView::of(frame));
    const double grown = residentBytes() - before;
    const double image = double(stitcher.width()) * stitcher.height() * 4;
    const double ratio = grown / image;
    std::printf(
        "scroll-stitch-memory: %.2f x (target <= 1.5 x) %s; resident memory stitching %zu frames into a "
        "%d x %d image over the image's own %.0f MB\n",
        ratio, ratio <= 1.5 ? "ok" : "MISS", shown.size(), stitcher.width(), stitcher.height(), image / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stitchingMemory();
    if (!times["scroll-stitch"].empty()) {
        const double median = BenchX::median(times["scroll-stitch"]);
        std::printf(
            "scroll-stitch: %.2f ms (target <= 4 ms) %s; one 1920 x 1080 frame placed and appended on one "
            "core, 60 rows a step\n",
            median, median <= 4 ? "ok" : "MISS");
    }
    if (!times["scroll-stitch-noisy"].empty())
        std::printf(
            "scroll-stitch-noisy: %.2f ms (for comparison); the same frames with two levels of noise\n",
            BenchX::median(times["scroll-stitch-noisy"]));
    return 0;
}
