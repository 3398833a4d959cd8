// KWinWindowServer: the script's answer on a std::async thread (sd-bus, no Qt), joined once; the
// mapping onto the canvas needs Qt's screens, so it waits for the first question.
#include "wayland/KWinWindowServer.h"

#include "desktop/ScreenCoordinates.h"
#include "wlclient/KWinScreenshot.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {

/// The overlay's picking log, switched on as it is.
bool pickLogging()
{
    return std::getenv("MIRROWEN_PICKCHECK") || std::getenv("MIRROWEN_DRAGCHECK");
}

/// The widest shadow a decoration may throw beyond the frame, in points.
constexpr double shadowLimit = 256;

} // namespace

KWinWindowServer::KWinWindowServer()
    : asked(std::async(std::launch::async, [] { return KWinWindows::list(); }))
{
}

KWinWindowServer::~KWinWindowServer()
{
    if (asked.valid())
        asked.wait();
}

bool KWinWindowServer::listed()
{
    if (asked.valid()) {
        auto answer = asked.get();
        if (auto* list = std::get_if<std::vector<KWinWindows::Window>>(&answer))
            windows = std::move(*list);
        else
            why = std::get<std::string>(answer);
    }
    return windows.has_value();
}

std::vector<WindowListEntry> KWinWindowServer::entries(const std::vector<KWinWindows::Window>& windows,
                                                       const std::function<Point(Point)>& origin)
{
    std::vector<WindowListEntry> list;
    std::uint32_t number = 0;
    for (const KWinWindows::Window& w : windows) {
        WindowListEntry e;
        e.number = ++number;
        e.ownerPID = w.pid;
        e.layer = w.ordinary ? 0 : 1;
        const Point at = origin({w.x, w.y});
        e.bounds = Rect{at.x, at.y, w.width, w.height};
        e.name = w.caption;
        list.push_back(std::move(e));
    }
    return list;
}

std::optional<std::vector<WindowListEntry>> KWinWindowServer::windowList()
{
    if (!listed())
        return std::nullopt;
    if (!mapped)
        mapped = entries(*windows, [](Point p) { return ScreenCoordinates::canvasFromQt(p); });
    return mapped;
}

std::optional<QImage> KWinWindowServer::windowImage(std::uint32_t id)
{
    if (!listed() || id < 1 || id > windows->size())
        return std::nullopt;
    const KWinWindows::Window& window = (*windows)[id - 1];
    std::variant<std::unique_ptr<KWinScreenshot>, std::string> opened;
    if (!screenshotsTried) {
        screenshotsTried = true;
        opened = KWinScreenshot::open();
        if (auto* opener = std::get_if<std::unique_ptr<KWinScreenshot>>(&opened))
            screenshots = std::move(*opener);
    }
    if (!screenshots) {
        if (const auto* reason = std::get_if<std::string>(&opened); reason && pickLogging())
            std::cout << "picklog kwin open " << *reason << '\n' << std::flush;
        return std::nullopt;
    }
    // KWin's picture spans the frame and its shadow, at the density of the window's output.
    std::vector<qreal> densities;
    for (const QScreen* screen : QApplication::screens())
        densities.push_back(screen->devicePixelRatio());
    const qreal density = densities.empty() ? 1 : *std::max_element(densities.begin(), densities.end());
    const auto side = [&](double points) {
        return std::int64_t(std::ceil((points + 2 * shadowLimit) * density)) + 1;
    };
    const QScreen* primary = QApplication::primaryScreen();
    const QPoint paintAt = primary ? primary->geometry().topLeft() : QPoint();
    auto copied =
        screenshots->copyWindow(window.id, side(window.width), side(window.height), paintAt.x(), paintAt.y());
    const auto* pixels = std::get_if<KWinScreenshot::WindowPixels>(&copied);
    if (!pixels) {
        // Why the window's own image is missing, beside the picking log's "probe=missing".
        if (pickLogging())
            std::cout << "picklog kwin " << std::get<std::string>(copied) << '\n' << std::flush;
        return std::nullopt;
    }
    const KWinScreenshot::Announced& a = pixels->announced;
    const QImage sent(pixels->bytes.data(), int(a.width), int(a.height), qsizetype(a.stride),
                      QImage::Format(a.format));
    std::optional<QImage> frame = frameOf(sent, QSizeF(window.width, window.height), densities);
    if (!frame && pickLogging())
        std::cout << "picklog kwin no frame of " << window.width << "x" << window.height << " in " << a.width
                  << "x" << a.height << '\n'
                  << std::flush;
    return frame;
}

std::optional<QImage> KWinWindowServer::frameOf(const QImage& picture, QSizeF frame,
                                                const std::vector<qreal>& densities)
{
    const auto fits = [&](QSize size) {
        return std::any_of(densities.begin(), densities.end(), [&](qreal d) {
            return size == QSize(int(std::lround(frame.width() * d)), int(std::lround(frame.height() * d)));
        });
    };
    // Converted (a deep copy): the picture's bytes may belong to someone else.
    const auto own = [](const QImage& image) {
        return image.format() == QImage::Format_ARGB32_Premultiplied
                   ? image.copy()
                   : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    if (fits(picture.size()))
        return own(picture);
    // A shadow is never opaque, the frame's edges are: the opaque pixels' bounds are the frame.
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    int left = pixels.width(), right = -1, top = pixels.height(), bottom = -1;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (qAlpha(row[x]) == 255) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    const QRect opaque(QPoint(left, top), QPoint(right, bottom));
    if (right < 0 || !fits(opaque.size()))
        return std::nullopt;
    return own(picture.copy(opaque));
}
