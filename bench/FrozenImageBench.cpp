// FrozenImageBench: decoding screenshot-sized frozen images, mapping raw ones, and finding the
// shot under a point.
#include "BenchSupport.h"
#include "annotate/CanvasModel.h"
#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"
#include "png/PngCodec.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

/// The PNG of a width × height screenshot, written once per process.
const std::string& screenshotFile(int width, int height)
{
    static QTemporaryDir dir;
    static std::map<std::pair<int, int>, std::string> files;
    auto& path = files[{width, height}];
    if (path.empty()) {
        const QString name = dir.filePath(QString("shot-%1x%2.png").arg(width).arg(height));
        BenchSupport::screenshotLike(width, height).save(name, "png");
        path = QFile::encodeName(name).toStdString();
    }
    return path;
}

void BM_LoadFrozenImage(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const std::string& path = screenshotFile(width, height);
    for (auto _ : state) {
        auto image = FrozenImage::loadFrozenImage(path);
        if (!image)
            state.SkipWithError("the screenshot did not load");
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * width * height); // pixels
}
BENCHMARK(BM_LoadFrozenImage)->Args({3840, 2160})->Args({5120, 2880})->Unit(benchmark::kMillisecond);

/// Milliseconds of each timed run, by the name printed at the end.
std::map<std::string, std::vector<double>> times;

/// The 5K screenshot as the capture leaves it for the overlay: a raw file, or a stored PNG.
const std::string& frozen5K(bool raw)
{
    static QTemporaryDir dir;
    static std::map<bool, std::string> files;
    std::string& path = files[raw];
    if (!path.empty())
        return path;
    const QImage picture = BenchSupport::screenshotLike(5120, 2880);
    path = QFile::encodeName(dir.filePath(raw ? "shot.pam" : "shot.png")).toStdString();
    if (raw) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FrozenRaw::Writer writer(fd, picture.width(), picture.height());
        for (int y = 0; y < picture.height(); ++y)
            writer.addRow(picture.constScanLine(y));
        if (!writer.finish())
            std::fprintf(stderr, "the raw file could not be written: %s\n", writer.error().c_str());
        ::close(fd);
    } else {
        QFile file(QString::fromStdString(path));
        const auto png = PngCodec::encode(picture, PngCodec::Compression::stored);
        if (!png || !file.open(QIODevice::WriteOnly) || file.write(*png) != png->size())
            std::fprintf(stderr, "the stored PNG could not be written\n");
    }
    return path;
}

/// Loading the frozen image of a 5K display and reading every pixel once, as the first paint
/// does: a raw file is mapped (its pages come from the page cache as they are read), a stored PNG
/// decoded into fresh memory.
void frozenLoad(benchmark::State& state, bool raw, const char* name)
{
    const std::string& path = frozen5K(raw);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t sums[4] = {};
        {
            const auto image = FrozenImage::loadFrozenImage(path);
            if (!image) {
                state.SkipWithError("the frozen image did not load");
                break;
            }
            // Every byte read, two pixels a load, four sums apart so that the loads run side by side.
            const int words = image->width() / 2; // 5120 is even
            const int height = image->height();
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const std::uint64_t*>(image->constScanLine(y));
                for (int x = 0; x < words; x += 4) {
                    sums[0] += row[x];
                    sums[1] += row[x + 1];
                    sums[2] += row[x + 2];
                    sums[3] += row[x + 3];
                }
            }
        }
        benchmark::DoNotOptimize(sums);
        times[name].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
}

/// What the capture spends writing the raw file of a 5K display, rows given as an image in memory.
void BM_FrozenRawWrite(benchmark::State& state)
{
    const QImage picture = BenchSupport::screenshotLike(5120, 2880);
    QTemporaryDir dir;
    const std::string path = QFile::encodeName(dir.filePath("written.pam")).toStdString();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FrozenRaw::Writer writer(fd, picture.width(), picture.height());
        for (int y = 0; y < picture.height(); ++y)
            writer.addRow(picture.constScanLine(y));
        const bool written = writer.finish();
        ::close(fd);
        if (!written) {
            state.SkipWithError(writer.error().c_str());
            break;
        }
        times["frozen-raw-write"].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_FrozenRawWrite)->Unit(benchmark::kMillisecond);

void BM_FrozenRawLoad(benchmark::State& state)
{
    frozenLoad(state, true, "frozen-raw-load");
}
BENCHMARK(BM_FrozenRawLoad)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FrozenStoredPngLoad(benchmark::State& state)
{
    frozenLoad(state, false, "frozen-stored-png-load");
}
BENCHMARK(BM_FrozenStoredPngLoad)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ShotContaining(benchmark::State& state)
{
    // Four displays: a 2× laptop, a 1× monitor to its right, one above and one to the left.
    const auto shot = [](Rect rect, double scale) { return Shot{rect, QImage(), scale}; };
    const CanvasModel model({-1920, -1440, 5280, 2340},
                            {shot({0, 0, 1440, 900}, 2), shot({1440, 0, 1920, 1080}, 1),
                             shot({0, -1440, 2560, 1440}, 1), shot({-1920, 0, 1920, 1200}, 1.5)});
    // Points on each display and off every one, as a pointer crossing the desk would give.
    std::vector<Point> points;
    for (int i = 0; i < 1024; ++i)
        points.push_back({-2000.0 + (i * 37) % 5400, -1500.0 + (i * 53) % 2500});
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.shot(points[i]));
        i = (i + 1) % points.size();
    }
}
BENCHMARK(BM_ShotContaining);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    constexpr double rawTargetMs = 40;
    if (!times["frozen-raw-load"].empty()) {
        const double raw = median(times["frozen-raw-load"]);
        std::printf(
            "frozen-raw-load: %.1f ms (target <= %.0f ms) %s; a 5120 x 2880 raw frozen file mapped and "
            "every pixel read, median of %zu\n",
            raw, rawTargetMs, raw <= rawTargetMs ? "ok" : "MISS", times["frozen-raw-load"].size());
    }
    if (!times["frozen-stored-png-load"].empty())
        std::printf(
            "frozen-stored-png-load: %.1f ms (for comparison); the same picture as a stored PNG decoded "
            "and every pixel read, median of %zu\n",
            median(times["frozen-stored-png-load"]), times["frozen-stored-png-load"].size());
    if (!times["frozen-raw-write"].empty())
        std::printf(
            "frozen-raw-write: %.1f ms (for information); the same file written by FrozenRaw::Writer, "
            "median of %zu\n",
            median(times["frozen-raw-write"]), times["frozen-raw-write"].size());
    return 0;
}
