// CanvasViewBench: the paint work of pointer moves and drags on an overlay view over a
// 2560 x 1440-point display at scale 2 (5120 x 2880 pixels), through a real view on Qt's
// offscreen platform: the controller asks for repaints, Qt paints what was asked.
#include "BenchView.h"
#include "BenchX.h"
#include "apps/shot/SelfCheck.h"
#include "desktop/ScriptedWindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const Rect display{0, 0, 2560, 1440};

/// Median milliseconds per benchmark, for the summary lines.
std::map<std::string, std::vector<double>> times;

/// One view with the demo annotations; a selection unless asked otherwise.
struct Scene {
    explicit Scene(bool withSelection = true)
        : model(std::make_shared<CanvasModel>(display,
                                              std::vector<Shot>{SelfCheck::syntheticShot(display, 2)})),
          controller(OverlayArgs{}, model), view(&controller, display.origin())
    {
        const Rect selection{300, 200, 1400, 800};
        SelfCheck::seedDemo(controller.doc, selection);
        if (withSelection)
            controller.selection = selection;
        controller.hint = "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消";
        controller.cursor = {1000, 600};
        windows.list->push_back(ScriptedWindowServer::window(1, {100, 300, 600, 400}));
        windows.list->push_back(ScriptedWindowServer::window(2, {760, 300, 600, 400}));
        controller.windowServer = &windows;
        view.setGeometry(0, 0, 2560, 1440);
        controller.views = {&view};
        view.show();
        controller.refresh();
        settle();
    }
    ~Scene() { controller.views.clear(); }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    template <typename Event> double step(Event event) { return BenchView::step(view, event); }

    ScriptedWindowServer windows;
    std::shared_ptr<CanvasModel> model;
    OverlayController controller;
    BenchView::TimedView view;
};

/// The loupe follows the pointer inside the selection.
void BM_PointerMove(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    Scene scene;
    bool right = false;
    for (auto _ : state) {
        const Point from = scene.controller.cursor;
        const Point to{from.x + (right ? 3 : -3), from.y + 2};
        right = !right;
        times["pointer-move"].push_back(scene.step([&] { scene.controller.mouseMoved(to); }));
    }
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMillisecond);

/// No selection: every move crosses from one 600 x 400-point window to the other, so the hover
/// highlight changes along with the loupe.
void BM_PointerMoveHoverChange(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    Scene scene(false);
    bool right = false;
    for (auto _ : state) {
        const Point to{right ? 765.0 : 695.0, 500};
        right = !right;
        times["pointer-move-hover"].push_back(scene.step([&] { scene.controller.mouseMoved(to); }));
    }
}
BENCHMARK(BM_PointerMoveHoverChange)->Unit(benchmark::kMillisecond);

/// The selection's right edge dragged back and forth.
void BM_DragSelectionEdge(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    Scene scene;
    scene.controller.mouseDown({1700, 600});
    Scene::settle();
    int step = 0;
    for (auto _ : state) {
        const Point to{1700.0 + 3 * (step % 20 < 10 ? step % 20 : 20 - step % 20), 600};
        ++step;
        times["drag-edge"].push_back(scene.step([&] { scene.controller.mouseDragged(to); }));
    }
    scene.controller.mouseUp({1700, 600});
}
BENCHMARK(BM_DragSelectionEdge)->Unit(benchmark::kMillisecond);

/// A pen stroke growing by one point per event, started afresh every 300 points.
void BM_DrawStroke(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    Scene scene;
    scene.controller.state.tool = ToolKind::pen;
    int point = 0;
    for (auto _ : state) {
        if (point % 300 == 0) {
            state.PauseTiming();
            if (point > 0)
                scene.controller.mouseUp(scene.controller.cursor);
            scene.controller.mouseDown({400, 400});
            Scene::settle();
            state.ResumeTiming();
        }
        ++point;
        const Point to{400.0 + (point % 300) * 3, 400 + 80 * std::sin((point % 300) / 20.0)};
        times["draw-stroke"].push_back(scene.step([&] { scene.controller.mouseDragged(to); }));
    }
}
BENCHMARK(BM_DrawStroke)->Unit(benchmark::kMillisecond);

/// One whole view, as after a command.
void BM_CanvasViewPaint(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    Scene scene;
    for (auto _ : state)
        times["full-repaint"].push_back(scene.step([&] { scene.view.update(); }));
}
BENCHMARK(BM_CanvasViewPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const struct {
        const char* name;
        double target;
    } targets[] = {{"pointer-move", 2}, {"pointer-move-hover", 2}, {"drag-edge", 8}, {"draw-stroke", 8}};
    for (const auto& t : targets)
        if (!times[t.name].empty()) {
            const double median = BenchX::median(times[t.name]);
            std::printf("%s: %.2f ms (target <= %.0f ms) %s\n", t.name, median, t.target,
                        median <= t.target ? "ok" : "MISS");
        }
    if (!times["full-repaint"].empty())
        std::printf("full-repaint: %.2f ms (for comparison)\n", BenchX::median(times["full-repaint"]));
    return 0;
}
