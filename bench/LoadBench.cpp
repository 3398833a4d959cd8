// LoadBench: a capture under load: four 5120 x 2880 displays, 2,000 pen strokes of 1,000 points
// each and 100 undo/redo steps; the paint work of one pointer move on one of the displays, the
// export of the whole selection, and the peak memory against the frozen images' pixel bytes.
#include "BenchView.h"
#include "BenchX.h"
#include "annotate/ImageExport.h"
#include "apps/shot/SelfCheck.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<double> moveTimes;
double exportMs = 0;
double capturePeakMB = 0;
QSize exportedSize;
bool exportReadable = false;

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
    // One view per display, as the overlay has one window each; the pointer moves on the first.
    std::vector<std::unique_ptr<BenchView::TimedView>> views;
    for (int i = 0; i < 4; ++i) {
        views.push_back(std::make_unique<BenchView::TimedView>(&controller, Point{2560.0 * i, 0}));
        views.back()->setGeometry(2560 * i, 0, 2560, 1440);
        controller.views.push_back(views.back().get());
        views.back()->show();
    }
    BenchView::TimedView& view = *views.front();
    controller.refresh();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    bool right = false;
    for (auto _ : state) {
        const Point to{controller.cursor.x + (right ? 3 : -3), controller.cursor.y + 1};
        right = !right;
        moveTimes.push_back(BenchView::step(view, [&] { controller.mouseMoved(to); }));
    }

    // The whole selection exported under the same load: 20,080 x 2,480 pixels.
    const auto started = BenchX::Clock::now();
    const auto png = ImageExport::renderPNG(*controller.model, controller.doc, controller.selection,
                                            std::nullopt, std::nullopt);
    exportMs = BenchX::millisecondsSince(started);
    // The capture's own peak, before this benchmark reads the file back.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    capturePeakMB = usage.ru_maxrss / 1024.0;
    if (png) {
        QImageReader::setAllocationLimit(0);
        QImageReader reader;
        QBuffer buffer;
        buffer.setData(*png);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        const QImage read = reader.read();
        // Inside the selection, away from the strokes' band: the frozen display as it was.
        exportedSize = read.size();
        exportReadable = !read.isNull();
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
    const bool exported = exportReadable && exportedSize == QSize(2 * (4 * 2560 - 200), 2 * 1240);
    std::printf("export-under-load: %.0f ms, %dx%d, %s\n", exportMs, exportedSize.width(),
                exportedSize.height(), exported ? "read back whole" : "FAILED");
    const double peakMB = capturePeakMB;
    const double frozenMB = 4.0 * 5120 * 2880 * 4 / (1024 * 1024);
    std::printf(
        "memory-under-load: %.2f x (target <= 2.5 x) %s; peak resident %.0f MB, frozen pixels %.0f MB\n",
        peakMB / frozenMB, peakMB / frozenMB <= 2.5 ? "ok" : "MISS", peakMB, frozenMB);
    return 0;
}
