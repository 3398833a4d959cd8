// ImageExportBench: exporting a whole 5K display with annotations, and building the mosaic's
// pixelated image of one and of four 5K displays.
#include "BenchSupport.h"
#include "annotate/CanvasModel.h"
#include "annotate/ImageExport.h"
#include "annotate/Types.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace {

/// One 2560 × 1440-point display at scale 2, or four of them in a 2 × 2 block.
CanvasModel fiveKDisplays(int count)
{
    std::vector<Shot> shots;
    for (int i = 0; i < count; ++i) {
        const Rect rect{2560.0 * (i % 2), 1440.0 * (i / 2), 2560, 1440};
        shots.push_back(Shot::fromImage(rect, BenchSupport::screenshotLike(5120, 2880, i)));
    }
    std::vector<Rect> rects;
    for (const Shot& shot : shots)
        rects.push_back(shot.rect);
    return CanvasModel(CanvasModel::unionOf(rects), std::move(shots));
}

Doc someAnnotations()
{
    const auto& palette = ToolState::palette();
    Doc doc;
    doc.add(RectShape{{200, 150, 800, 500}, palette[0], 4});
    doc.add(EllipseShape{{1200, 200, 600, 300}, palette[4], 4});
    doc.add(ArrowShape{{1900, 900}, {1400, 600}, palette[3], 8});
    std::vector<Point> points;
    for (int i = 0; i < 200; ++i)
        points.push_back({300.0 + i * 5, 900.0 + 60 * ((i / 10) % 2)});
    doc.add(StrokeShape{points, palette[5], 4, false});
    doc.add(StrokeShape{{{300, 1100}, {1500, 1100}}, palette[2], 8, true});
    doc.add(TextShape{{400, 1200}, "Release notes 发布说明 — check this", palette[0], 20});
    doc.add(NumberShape{{1000, 700}, 1, palette[0], 14});
    doc.add(NumberShape{{1100, 700}, 2, palette[0], 14});
    doc.add(MosaicShape{{1600, 800, 700, 400}});
    return doc;
}

/// The whole export: painting and PNG encoding. The pixelated image is built in every
/// iteration, as on an export whose mosaic is the first of the capture.
void BM_RenderPNG(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    CanvasModel model = fiveKDisplays(1);
    const Doc doc = someAnnotations();
    for (auto _ : state) {
        model.pixelatedTried = false;
        model.pixelatedCache.reset();
        auto png = ImageExport::renderPNG(model, doc, model.canvas, std::nullopt, std::nullopt);
        if (!png)
            state.SkipWithError("no PNG");
        else
            state.counters["MB"] = double(png->size()) / 1e6;
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_RenderPNG)->Unit(benchmark::kMillisecond);

/// The painting alone, without encoding.
void BM_RenderImage(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    CanvasModel model = fiveKDisplays(1);
    const Doc doc = someAnnotations();
    for (auto _ : state) {
        model.pixelatedTried = false;
        model.pixelatedCache.reset();
        auto image = ImageExport::renderImage(model, doc, model.canvas, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderImage)->Unit(benchmark::kMillisecond);

/// The mosaic's one-off downscale, on one and on four 5K displays.
void BM_BuildPixelated(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    const CanvasModel model = fiveKDisplays(int(state.range(0)));
    for (auto _ : state) {
        auto grid = model.buildPixelated();
        benchmark::DoNotOptimize(grid);
    }
}
BENCHMARK(BM_BuildPixelated)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
