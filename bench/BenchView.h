// BenchView: a real overlay view on one 2x offscreen screen of 2560 x 1440 points (5120 x 2880
// pixels), timing its own paints, for the benchmarks of pointer and drag work. Measures only.
#pragma once

#include "BenchSupport.h"
#include "BenchX.h"
#include "overlay/CanvasView.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace BenchView {

/// The application on one 2x screen, so that a 2560 x 1440-point view's backing store holds
/// 5120 x 2880 pixels.
inline void ensureScaledApplication()
{
    static const std::string config = [] {
        const std::string path = "/tmp/mirrowen-bench-offscreen-" + std::to_string(getpid()) + ".json";
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(
                R"({"screens": [{"name": "5K", "x": 0, "y": 0, "width": 2560, "height": 1440, "dpr": 2}]})",
                f);
            std::fclose(f);
        }
        return "offscreen:configfile=" + path;
    }();
    BenchSupport::ensureApplication(config.c_str());
}

/// A view that times its own paints.
struct TimedView : CanvasView {
    using CanvasView::CanvasView;
    void paintEvent(QPaintEvent* event) override
    {
        const auto started = BenchX::Clock::now();
        CanvasView::paintEvent(event);
        paintMs += BenchX::millisecondsSince(started);
        ++paints;
    }
    double paintMs = 0;
    int paints = 0;
};

/// Runs one event and the paint it asks for (Qt paints on its next frame); the time the event
/// and the paint took, without the wait for the frame, in milliseconds.
template <typename Event> double step(TimedView& view, Event event)
{
    const auto started = BenchX::Clock::now();
    event();
    const double handled = BenchX::millisecondsSince(started);
    const int before = view.paints;
    view.paintMs = 0;
    const auto deadline = BenchX::Clock::now() + std::chrono::milliseconds(500);
    while (view.paints == before && BenchX::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return handled + view.paintMs;
}

} // namespace BenchView
