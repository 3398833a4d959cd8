// LoadBench: a capture under load: four 5120 x 2880 displays, 2,000 pen strokes of 1,000 points
// each and 100 undo/redo steps; the paint work of one pointer move on one of the displays.
#include "BenchView.h"
#include "BenchX.h"
#include "shot/CanvasView.h"
#include "shot/OverlayController.h"
#include "shot/SelfCheck.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<double> moveTimes;

void BM_PointerMoveUnderLoad(benchmark::State& state)
{
    BenchView::ensureScaledApplication();
    std::vector<Shot> shots;
    for (int i = 0; i < 4; ++i)
        shots.push_back(SelfCheck::syntheticShot({2560.0 * i, 0, 2560, 1440}, 2));
    OverlayController controller(OverlayArgs{},
                                 std::make_shared<CanvasModel>(Rect{0, 0, 4 * 2560, 1440}, std::move(shots)));
    controller.selection = Rect{100, 100, 4 * 2560 - 200, 1240};
    // 2,000 strokes of 1,000 points each, spread over the four displays; then 100 undos and redos.
    for (int s = 0; s < 2000; ++s) {
        StrokeShape stroke{{}, ToolState::palette()[std::size_t(s % 8)], 3, s % 5 == 0};
        const double x0 = 150 + (s * 37) % (4 * 2560 - 600), y0 = 150 + (s * 53) % 1000;
        for (int p = 0; p < 1000; ++p)
            stroke.points.push_back({x0 + p * 0.4, y0 + 60 * std::sin(p / 40.0 + s)});
        controller.doc.add(stroke);
    }
    for (int i = 0; i < 100; ++i)
        controller.doc.undo();
    for (int i = 0; i < 100; ++i)
        controller.doc.redo();
    controller.cursor = {1200, 700};
    BenchView::TimedView view(&controller, {0, 0});
    view.setGeometry(0, 0, 2560, 1440);
    controller.views = {&view};
    view.show();
    controller.refresh();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    bool right = false;
    for (auto _ : state) {
        const Point to{controller.cursor.x + (right ? 3 : -3), controller.cursor.y + 1};
        right = !right;
        moveTimes.push_back(BenchView::step(view, [&] { controller.mouseMoved(to); }));
    }
    controller.views.clear();
}
BENCHMARK(BM_PointerMoveUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!moveTimes.empty())
        std::printf(
            "pointer-move-under-load: %.2f ms (4 displays of 5120 x 2880, 2,000 strokes of 1,000 points)\n",
            BenchX::median(moveTimes));
    return 0;
}
