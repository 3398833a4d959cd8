// OverlayController, picking role: the hover highlight, the Option key, and the picked window's
// own image. Reaches the desktop only through the window-server and accessibility seams.
#include "core/NumberText.h"
#include "desktop/Accessibility.h"
#include "desktop/WindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/Highlights.h"
#include "overlay/OverlayController.h"
#include "overlay/WindowCapture.h"

#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

/// The settings page opens this long after the first Option press that could not switch the
/// service on.
constexpr int settingsDelayMs = 700;

/// Either check variable, with any value, switches the picking log on; asked on every pick.
bool pickLogging()
{
    return std::getenv("MIRROWEN_PICKCHECK") || std::getenv("MIRROWEN_DRAGCHECK");
}

void logLine(const std::string& line)
{
    std::cout << line << '\n' << std::flush;
}

} // namespace

void OverlayController::lookUpHover(Point p)
{
    hover = windowServer ? Highlights::highlight(*windowServer, accessibility, p, wantControl) : std::nullopt;
}

std::optional<std::uint32_t> OverlayController::windowIDAt(Point p) const
{
    if (!windowServer)
        return std::nullopt;
    return WindowCapture::windowID(*windowServer, p);
}

void OverlayController::refreshPickCompletion()
{
    // A new pick never shows an older window's image.
    pickCompletion.reset();
    pickCompletionRect.reset();
    if (!pickWindowID)
        return;
    const bool debug = pickLogging();
    if (debug) {
        const Rect s = effectiveSelection();
        const Point c{s.midX(), s.midY()};
        const std::optional<std::uint32_t> w = windowIDAt(c);
        logLine("picklog A_pickWindowID=" + std::to_string(*pickWindowID) +
                " B_selectionCenter=" + NumberText::truncated(c.x) + "," + NumberText::truncated(c.y) +
                " C_centerWouldPick=" + (w ? std::to_string(*w) : std::string("nil")));
    }
    std::optional<WindowCapture::CompletionTarget> target;
    if (windowServer) {
        const Rect base =
            WindowCapture::windowRect(*windowServer, *pickWindowID).value_or(effectiveSelection());
        const Point point = pickPoint.value_or(Point{base.midX(), base.midY()});
        const double density = model ? model->scale({base.midX(), base.midY()}) : 2;
        target = WindowCapture::completionTarget(*windowServer, point, base, density, debug);
    }
    if (!target) {
        if (debug)
            logLine("picklog D_no_target（同矩形候选都抓不到/都判空 ⇒ 退回真实遮挡）");
        return;
    }
    if (debug)
        logLine("picklog E_captureID=" + std::to_string(target->id) + " F_px=" +
                std::to_string(target->image.width()) + "x" + std::to_string(target->image.height()) +
                " G_looksBlank=0 H_rect=" + NumberText::truncated(target->rect.minX()) + "," +
                NumberText::truncated(target->rect.minY()) + "," + NumberText::truncated(target->rect.width) +
                "x" + NumberText::truncated(target->rect.height));
    pickCompletion = std::move(target->image);
    pickCompletionRect = target->rect;
}

void OverlayController::optionsChanged(bool pressed)
{
    const std::optional<std::string> previousHint = hint;
    wantControl = pressed;
    // With a selection no control can be highlighted, and Alt is the arrows' edge modifier: it
    // asks for no permission and leaves other hints (a copied colour, a failed pin) alone.
    const bool selecting = selection && !selection->isEmpty();
    const bool altHint = hint == std::string(Highlights::noControlsHint) ||
                         hint == std::string(Highlights::switchedOnHint) ||
                         hint == std::string(Highlights::switchHowToHint);
    if (!pressed) {
        if (!selecting || altHint)
            hint.reset();
    } else if (!selecting && !accessibility) {
        // No accessibility service at all: nothing can be switched on, so say so plainly.
        hint = std::string(Highlights::noControlsHint);
    } else if (!selecting && !accessibility->isTrusted()) {
        // The desktop's switch is turned on where the session has one, and the hint says so;
        // otherwise it says how to turn it on, and the settings page opens a moment later.
        const TrustRequest asked = accessibility->requestTrust();
        if (asked == TrustRequest::unavailable && !axSettingsOpened) {
            axSettingsOpened = true;
            // Runs even if the permission arrives in the meantime, and only with a running loop.
            Accessibility* service = accessibility;
            settingsOpener = std::make_shared<QObject>();
            QTimer::singleShot(settingsDelayMs, settingsOpener.get(),
                               [service] { Highlights::openAxSettings(*service); });
        }
        hint = std::string(asked == TrustRequest::switchedOn ? Highlights::switchedOnHint
                                                             : Highlights::switchHowToHint);
    }
    if (hint != previousHint)
        for (CanvasView* view : views)
            view->update(); // the banner lies on whichever display holds the pointer
    mouseMoved(cursor);
}
