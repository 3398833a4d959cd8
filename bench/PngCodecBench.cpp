// PngCodecBench: decoding frozen 5K PNGs (the fast decoder beside QImageReader, one display and
// two in parallel), encoding a 5K screen (ours beside QImageWriter's default), and the whole
// export of a 5K selection to a file, each against its target. Ends with one line per figure,
// the median of its runs.
#include "BenchSupport.h"
#include "annotate/CanvasModel.h"
#include "annotate/ImageExport.h"
#include "annotate/Types.h"
#include "png/FrozenImage.h"
#include "png/PngCodec.h"
#include "system/Files.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int width = 5120;
constexpr int height = 2880;

/// ", load average L on N cores" from /proc/loadavg, or nothing where there is none.
std::string loadNote()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray first = file.readLine().split(' ').value(0);
    return ", load average " + first.toStdString() + " on " +
           std::to_string(std::thread::hardware_concurrency()) + " cores";
}

/// Milliseconds of every timed run, by figure; printed as medians when the program ends.
class Figures {
public:
    void add(const std::string& name, double ms) { runs[name].push_back(ms); }

    std::optional<double> median(const std::string& name) const
    {
        const auto found = runs.find(name);
        if (found == runs.end() || found->second.empty())
            return std::nullopt;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    ~Figures()
    {
        const auto ms = [&](const std::string& name) { return median(name); };
        std::printf("\n");
        if (const auto fast = ms("decode-fast"); fast) {
            const auto qt = ms("decode-qt");
            std::printf("decode-5k: %.0f ms (target <= 290 ms) %s; QImageReader %s\n", *fast,
                        *fast <= 290 ? "ok" : "MISS",
                        qt ? (std::to_string(int(*qt + 0.5)) + " ms").c_str() : "not run");
        }
        if (const auto one = ms("load-one"), two = ms("load-two"); one && two) {
            const double ratio = *two / *one;
            // Two decodes need both cores: other work on the machine shows here first.
            std::printf(
                "decode-two-displays: %.2f x (target <= 1.1 x) %s; %.0f ms for two, %.0f ms for one%s\n",
                ratio, ratio <= 1.1 ? "ok" : "MISS", *two, *one, loadNote().c_str());
        }
        if (const auto ours = ms("encode-ours"); ours) {
            const auto qt = ms("encode-qt");
            std::printf(
                "encode-5k: %.0f ms, %.2f MB; QImageWriter %s\n", *ours, encodedMB,
                qt ? (std::to_string(int(*qt + 0.5)) + " ms, " + std::to_string(qtMB).substr(0, 4) + " MB")
                         .c_str()
                   : "not run");
        }
        if (const auto total = ms("export"); total) {
            std::printf("export: %.0f ms (target <= 350 ms) %s\n", *total, *total <= 350 ? "ok" : "MISS");
            if (const auto first = ms("export-first"); first)
                std::printf("export-first-of-its-size: %.0f ms\n", *first);
        }
    }

    double encodedMB = 0;
    double qtMB = 0;

private:
    std::map<std::string, std::vector<double>> runs;
};

Figures figures;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// A 5K screenshot written by QImageWriter with its defaults (libpng's: zlib level 6, adaptive
/// filters), once per seed and process.
const std::string& frozenFile(int seed)
{
    static QTemporaryDir dir;
    static std::map<int, std::string> files;
    std::string& path = files[seed];
    if (path.empty()) {
        BenchSupport::ensureApplication();
        const QString name = dir.filePath(QString("frozen-%1.png").arg(seed));
        BenchSupport::screenshotLike(width, height, seed).save(name, "png");
        path = QFile::encodeName(name).toStdString();
    }
    return path;
}

void BM_Decode5K_Fast(benchmark::State& state)
{
    const std::string& path = frozenFile(0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto image = FrozenImage::loadFrozenImage(path);
        figures.add("decode-fast", millisecondsSince(start));
        if (!image || image->size() != QSize(width, height))
            state.SkipWithError("the frozen image did not load");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Decode5K_Fast)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

void BM_Decode5K_QImageReader(benchmark::State& state)
{
    const std::string& path = frozenFile(0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile file(QString::fromStdString(path));
        std::optional<QImage> image;
        if (file.open(QIODevice::ReadOnly))
            image = FrozenImage::decodeFrozenImage(file);
        figures.add("decode-qt", millisecondsSince(start));
        if (!image)
            state.SkipWithError("the frozen image did not load");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Decode5K_QImageReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// The entry point's load of one display, and of two (different files, as two monitors give).
void BM_LoadDisplays(benchmark::State& state)
{
    std::vector<std::string> paths;
    for (int i = 0; i < state.range(0); ++i)
        paths.push_back(frozenFile(i));
    const std::string figure = state.range(0) == 1 ? "load-one" : "load-two";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto images = FrozenImage::loadFrozenImages(paths);
        figures.add(figure, millisecondsSince(start));
        for (const auto& image : images)
            if (!image)
                state.SkipWithError("a frozen image did not load");
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_LoadDisplays)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

void BM_Encode5K_Ours(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    const QImage screen = BenchSupport::screenshotLike(width, height);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto png = PngCodec::encode(screen);
        figures.add("encode-ours", millisecondsSince(start));
        if (!png)
            state.SkipWithError("no PNG");
        else
            figures.encodedMB = double(png->size()) / 1e6;
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_Encode5K_Ours)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

/// The writer the export used before, once: it takes seconds.
void BM_Encode5K_QImageWriter(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    const QImage screen = BenchSupport::screenshotLike(width, height);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(screen))
            state.SkipWithError("no PNG");
        figures.add("encode-qt", millisecondsSince(start));
        figures.qtMB = double(bytes.size()) / 1e6;
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Encode5K_QImageWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/// What pressing Return costs once the selection covers a whole 5K display with no
/// annotations: painting, encoding and the atomic write of the file. The first run is the first
/// export of its size in the process (a fresh bitmap); the figure is the median of the rest.
void BM_Export5K(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    CanvasModel model({0, 0, 2560, 1440},
                      {Shot::fromImage({0, 0, 2560, 1440}, BenchSupport::screenshotLike(width, height))});
    const Doc doc;
    QTemporaryDir dir;
    const std::string out = QFile::encodeName(dir.filePath("export.png")).toStdString();
    bool first = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto png = ImageExport::renderPNG(model, doc, model.canvas, std::nullopt, std::nullopt);
        const bool written = png && !Files::replaceAtomically(out, *png, 0666, true);
        figures.add(first ? "export-first" : "export", millisecondsSince(start));
        first = false;
        if (!written)
            state.SkipWithError("no file");
    }
}
BENCHMARK(BM_Export5K)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace
