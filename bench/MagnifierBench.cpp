// MagnifierBench: one loupe paint, as every pointer move over a 5120 × 2880-pixel display makes it.
#include "BenchSupport.h"
#include "annotate/CanvasModel.h"
#include "overlay/Magnifier.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

/// range(0): the frozen image's format, so that a format the painter cannot blend directly
/// (16 bits per channel, as a deep PNG decodes) is measured too.
void BM_MagnifierDraw(benchmark::State& state)
{
    BenchSupport::ensureApplication();
    const auto format = static_cast<QImage::Format>(state.range(0));
    QImage frozen(5120, 2880, format);
    frozen.fill(QColor(90, 120, 160));
    const CanvasModel model({0, 0, 2560, 1440}, {Shot::fromImage({0, 0, 2560, 1440}, frozen)});
    // The view's backing store at 2 device pixels per point.
    QImage view(5120, 2880, QImage::Format_ARGB32_Premultiplied);
    view.setDevicePixelRatio(2);
    const Rect bounds{0, 0, 2560, 1440};
    double x = 100;
    for (auto _ : state) {
        QPainter painter(&view);
        Magnifier::draw(painter, {x, 700.5}, model, Rect{10, 10, 300, 200}, {0, 0}, bounds);
        x = x > 2400 ? 100 : x + 13.5;
    }
}
BENCHMARK(BM_MagnifierDraw)
    ->Arg(QImage::Format_RGB32)
    ->Arg(QImage::Format_RGBA64)
    ->Unit(benchmark::kMicrosecond);

} // namespace
