// X11Surface: shows a view's pixels in an X11 window of our own, a child covering the view's
// top-level window, painted a band at a time and sent over a connection of ours that every
// surface shares, so that Qt's backing store is never filled for the view. Takes no input: pointer events
// pass through to the Qt window under it.
#pragma once

#include "desktop/ViewSurface.h"

#include <QRegion>

#include <functional>
#include <memory>

class QWidget;

class X11Surface final : public ViewSurface {
public:
    /// A surface covering host's native window (created now if need be), shown whenever host is;
    /// nothing when Qt does not run on X11 or host's pixels are not 32-bit xRGB in this machine's
    /// byte order. exposed gets the parts of host (logical coordinates) to paint again after
    /// other windows covered them.
    static std::unique_ptr<X11Surface> over(QWidget& host, std::function<void(const QRegion&)> exposed);
    ~X11Surface() override;
    X11Surface(const X11Surface&) = delete;
    X11Surface& operator=(const X11Surface&) = delete;

    void present(const QRegion& region, const PaintFunction& paint) override;

    /// Runs paint, which presents surfaces, with the X server grabbed by the connection the
    /// surfaces paint over: other clients see all of it at once. paint must make no request on
    /// another connection that waits for an answer (Qt's would wait for the grab's end).
    static void together(const std::function<void()>& paint);

    struct State;

private:
    explicit X11Surface(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};
