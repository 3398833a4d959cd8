// WindowPickingBench: a click pick (release to completion set) and hover lookups against a real
// X server with a window manager and 30 windows, the window server answering locally.
#include "BenchSupport.h"
#include "BenchX.h"
#include "overlay/Highlights.h"
#include "overlay/OverlayController.h"
#include "x11/X11WindowServer.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr int windowCount = 30;
constexpr double pickTargetMs = 30;
constexpr double hoverTargetMs = 2;

struct Desktop {
    std::unique_ptr<BenchX::Server> server;
    std::unique_ptr<X11WindowServer> windows;
    bool ready = false;
};

/// 30 overlapping windows, the last started on top; made once for every benchmark.
Desktop& desktop()
{
    static Desktop d = [] {
        Desktop made;
        made.server = std::make_unique<BenchX::Server>(1920, 1080);
        if (!made.server->ok())
            return made;
        made.server->run("openbox", {});
        made.windows = std::make_unique<X11WindowServer>(made.server->display);
        std::this_thread::sleep_for(std::chrono::milliseconds(800)); // openbox takes the screen
        for (int i = 0; i < windowCount; ++i)
            made.server->run(
                "xlogo", {"-geometry", "300x200+" + std::to_string(20 * i) + "+" + std::to_string(15 * i)});
        const auto deadline = BenchX::Clock::now() + std::chrono::seconds(30);
        while (BenchX::Clock::now() < deadline) {
            const auto list = made.windows->windowList();
            if (list && list->size() == windowCount) {
                made.ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // frames settle, windows paint
        // Without a compositing manager the windows' own images need redirection, as in a capture.
        made.windows->redirectExistingWindows();
        return made;
    }();
    return d;
}

std::vector<double> pickTimes, hoverTimes;

/// Inside the topmost window (started last at 580,435).
constexpr Point topmost{700, 500};

void BM_PickClickRelease(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no X session with 30 windows");
        return;
    }
    std::vector<Shot> shots{{{0, 0, 1920, 1080}, QImage(16, 16, QImage::Format_RGB32), 1}};
    OverlayController c(OverlayArgs{},
                        std::make_shared<CanvasModel>(Rect{0, 0, 1920, 1080}, std::move(shots)));
    c.windowServer = d.windows.get();
    for (auto _ : state) {
        state.PauseTiming();
        c.selection.reset();
        c.pickCompletion.reset();
        c.mouseDown(topmost);
        state.ResumeTiming();
        const auto started = BenchX::Clock::now();
        c.mouseUp(topmost);
        pickTimes.push_back(BenchX::millisecondsSince(started));
        if (!c.pickCompletion) {
            state.SkipWithError("the click picked no window image");
            return;
        }
    }
}
BENCHMARK(BM_PickClickRelease)->Unit(benchmark::kMillisecond)->Iterations(50);

/// Arg 0: the point is in the topmost window; 1: in no window, so every window is looked at.
void BM_HoverWindowLookup(benchmark::State& state)
{
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no X session with 30 windows");
        return;
    }
    const Point p = state.range(0) == 0 ? topmost : Point{1800, 1000};
    for (auto _ : state) {
        const auto started = BenchX::Clock::now();
        benchmark::DoNotOptimize(Highlights::highlight(*d.windows, nullptr, p, false));
        if (state.range(0) == 0)
            hoverTimes.push_back(BenchX::millisecondsSince(started));
    }
}
BENCHMARK(BM_HoverWindowLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!pickTimes.empty()) {
        const double pick = BenchX::median(pickTimes);
        std::printf("pick: %.1f ms (target <= %.0f ms) %s\n", pick, pickTargetMs,
                    pick <= pickTargetMs ? "ok" : "MISS");
    }
    if (!hoverTimes.empty()) {
        const double hover = BenchX::median(hoverTimes);
        std::printf("hover-window: %.2f ms (target <= %.0f ms) %s\n", hover, hoverTargetMs,
                    hover <= hoverTargetMs ? "ok" : "MISS");
    }
    return 0;
}
