// WindowCapture: filtering and judging only; every window-server call goes through the seam and
// nothing is cached, so each operation sees the windows as they are now.
#include "overlay/WindowCapture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <unistd.h>

namespace WindowCapture {

namespace {

using CompletionPick::Candidate;

/// Truncation toward zero for the log lines. Out-of-range values are clamped rather than left to
/// undefined behaviour.
int truncated(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::trunc(v), lo, hi));
}

std::string rectText(const Rect& r)
{
    return std::to_string(truncated(r.minX())) + "," + std::to_string(truncated(r.minY())) + "," +
           std::to_string(truncated(r.width)) + "," + std::to_string(truncated(r.height));
}

bool sameFrame(const Rect& r, const Rect& base)
{
    return std::abs(r.minX() - base.minX()) <= frameTolerance &&
           std::abs(r.minY() - base.minY()) <= frameTolerance &&
           std::abs(r.width - base.width) <= frameTolerance &&
           std::abs(r.height - base.height) <= frameTolerance;
}

void writeLine(std::ostream& log, const std::string& line)
{
    // Flushed at once so the lines follow the walk even when the program stops half-way.
    log << line << '\n' << std::flush;
}

} // namespace

std::vector<UsableWindow> usableWindows(WindowServer& server)
{
    const std::optional<std::vector<WindowListEntry>> list = server.windowList();
    if (!list)
        return {};
    const pid_t own = getpid();
    std::vector<UsableWindow> windows;
    for (const WindowListEntry& e : *list) {
        if (!e.ownerPID || *e.ownerPID == own)
            continue;
        if (!e.layer || *e.layer != 0)
            continue;
        if (!e.number || !e.bounds)
            continue;
        if (!(e.bounds->width >= 40 && e.bounds->height >= 40))
            continue;
        windows.push_back({*e.number, *e.bounds});
    }
    return windows;
}

std::optional<std::uint32_t> windowID(WindowServer& server, Point at)
{
    for (const UsableWindow& w : usableWindows(server))
        if (w.rect.contains(at))
            return w.id;
    return std::nullopt;
}

std::optional<Rect> windowRect(WindowServer& server, std::uint32_t id)
{
    for (const UsableWindow& w : usableWindows(server))
        if (w.id == id)
            return w.rect;
    return std::nullopt;
}

void keepOpaquePixels(QImage& image)
{
    if (!image.hasAlphaChannel())
        return;
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                row[x] = 0;
    }
}

bool looksBlank(const QImage& image)
{
    if (image.isNull() || image.width() < 1)
        return true;
    // Each side clamped on its own: a wide image is squeezed, not cropped.
    const int w = std::min(image.width(), 128);
    const int h = std::min(std::max(image.height(), 1), 128);
    QImage sample(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (sample.isNull())
        return true;
    sample.fill(Qt::transparent);
    {
        QPainter painter(&sample);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, w, h), image);
    }
    long dark = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* row = sample.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* px = row + 4 * x; // R, G, B, A, premultiplied
            // Luma in thousandths, so that "below 24" is exact.
            if (299 * px[0] + 587 * px[1] + 114 * px[2] < 24 * 1000)
                ++dark;
        }
    }
    return static_cast<double>(dark) / (static_cast<double>(w) * h) >= 0.98;
}

QSize pixelSize(const Rect& bounds, double density)
{
    const auto pixels = [&](double points) {
        const double scaled = points * density;
        return std::isfinite(scaled) && scaled >= 0 && scaled < 1e6 ? int(std::lround(scaled)) : -1;
    };
    return {pixels(bounds.width), pixels(bounds.height)};
}

CompletionWalk completionWalk(WindowServer& server, Point at, Rect base, double density, bool debug,
                              std::ostream& log)
{
    CompletionWalk walk;
    int probes = 0;
    for (const UsableWindow& window : usableWindows(server)) {
        if (!window.rect.contains(at))
            continue;
        const Rect& r = window.rect;
        Candidate candidate{window.id, r.minX(), r.minY(), r.width, r.height, Candidate::Probe::untried};
        if (probes < probeBudget && sameFrame(r, base)) {
            ++probes; // a failed capture still spends the budget
            std::optional<QImage> image = server.windowImage(window.id);
            const QSize expected = pixelSize(r, density);
            if (!image) {
                candidate.probe = Candidate::Probe::missing;
                if (debug)
                    writeLine(log, "picklog walk id=" + std::to_string(window.id) + " probe=missing");
            } else if (image->size() != expected) {
                // Squeezed or stretched into the bounds it would lie beside what was on screen,
                // never on it: an image of another size is no image of the window.
                candidate.probe = Candidate::Probe::missing;
                if (debug) {
                    char line[200];
                    std::snprintf(line, sizeof line,
                                  "picklog walk id=%u probe=missing px=%dx%d expected=%dx%d",
                                  static_cast<unsigned>(window.id), image->width(), image->height(),
                                  expected.width(), expected.height());
                    writeLine(log, line);
                }
            } else {
                keepOpaquePixels(*image);
                const bool blank = looksBlank(*image);
                if (debug) {
                    char line[200];
                    std::snprintf(line, sizeof line, "picklog walk id=%u rect=%s probe=%s px=%dx%d",
                                  static_cast<unsigned>(window.id), rectText(r).c_str(),
                                  blank ? "blank" : "ok", image->width(), image->height());
                    writeLine(log, line);
                }
                if (!blank) {
                    candidate.probe = Candidate::Probe::ok;
                    walk.candidates.push_back(candidate);
                    walk.target = CompletionTarget{window.id, r, std::move(*image)};
                    return walk;
                }
                candidate.probe = Candidate::Probe::blank;
            }
        } else if (debug) {
            writeLine(log, "picklog walk id=" + std::to_string(window.id) + " rect=" + rectText(r) +
                               " probe=skip(" + (probes >= probeBudget ? "budget" : "rect-mismatch") + ")");
        }
        walk.candidates.push_back(candidate);
    }
    return walk;
}

std::optional<CompletionTarget> completionTarget(WindowServer& server, Point at, Rect base, double density,
                                                 bool debug)
{
    return completionWalk(server, at, base, density, debug, std::cout).target;
}

} // namespace WindowCapture
