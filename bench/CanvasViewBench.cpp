// CanvasViewBench: one full paint of an overlay view over a 2560 x 1440-point display at
// scale 2 (5120 x 2880 pixels), with a selection, annotations, the toolbar and the loupe.
#include "BenchSupport.h"
#include "shot/CanvasView.h"
#include "shot/OverlayController.h"
#include "shot/SelfCheck.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

/// A 2560 x 1440-point display at scale 2 with a selection, the demo annotations, the toolbar,
/// the hint and the pointer inside the selection.
struct Scene {
    Scene()
        : model(std::make_shared<CanvasModel>(display,
                                              std::vector<Shot>{SelfCheck::syntheticShot(display, 2)})),
          controller(OverlayArgs{}, model)
    {
        controller.selection = selection;
        SelfCheck::seedDemo(controller.doc, selection);
        controller.hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
        controller.cursor = {1000, 600};
        controller.refresh();
        target.setDevicePixelRatio(2); // the backing store of a 2x window
        target.fill(Qt::black);
    }
    const Rect display{0, 0, 2560, 1440};
    const Rect selection{300, 200, 1400, 800};
    std::shared_ptr<CanvasModel> model;
    OverlayController controller;
    QImage target{5120, 2880, QImage::Format_ARGB32_Premultiplied};
};

/// What Qt repaints after one pointer move: the loupe's old and new places only.
void BM_PointerMovePaint(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    Scene scene;
    bool right = false;
    for (auto _ : state) {
        const Point from = scene.controller.cursor;
        const Point to{from.x + (right ? 3 : -3), from.y + 2};
        right = !right;
        scene.controller.cursor = to;
        QPainter painter(&scene.target);
        QRegion dirty;
        for (const Point p : {from, to}) {
            const Rect r = CanvasView::cursorFootprint(p, scene.display);
            dirty += QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
        }
        painter.setClipRegion(dirty);
        CanvasView::draw(painter, scene.controller, scene.display.origin(), scene.display);
        painter.end();
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}
BENCHMARK(BM_PointerMovePaint)->Unit(benchmark::kMillisecond);

void BM_CanvasViewPaint(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    const Rect display{0, 0, 2560, 1440};
    auto model =
        std::make_shared<CanvasModel>(display, std::vector<Shot>{SelfCheck::syntheticShot(display, 2)});
    OverlayController controller(OverlayArgs{}, model);
    const Rect selection{300, 200, 1400, 800};
    controller.selection = selection;
    SelfCheck::seedDemo(controller.doc, selection);
    controller.hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
    controller.cursor = {1000, 600};
    controller.refresh();

    // The backing store of a 2x window: device pixels with a device pixel ratio of 2.
    QImage target(5120, 2880, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    target.fill(Qt::black);
    for (auto _ : state) {
        QPainter painter(&target);
        CanvasView::draw(painter, controller, display.origin(), display);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_CanvasViewPaint)->Unit(benchmark::kMillisecond);

} // namespace
