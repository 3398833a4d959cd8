// FrozenImageBench: decoding screenshot-sized frozen images, and finding the shot under a point.
#include "BenchSupport.h"
#include "annotate/CanvasModel.h"
#include "png/FrozenImage.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <map>
#include <string>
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

} // namespace
