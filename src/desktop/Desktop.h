// Desktop: what the overlay and the programs need from the desktop beyond Qt's own windows:
// showing a view's pixels, keeping the overlay above everything else, and a clipboard copy that
// outlives the process. One implementation per kind of desktop; the programs choose which.
#pragma once

#include "desktop/ViewSurface.h"

#include <QByteArray>
#include <QMargins>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRegion;
class QWidget;

class Desktop {
public:
    /// Something the desktop keeps doing for as long as it lives.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~Desktop() = default;

    /// What an overlay window covering one display needs besides frameless and stays-on-top, to
    /// lie above every panel and other window (set before the window exists natively).
    virtual Qt::WindowFlags overlayFlags() const = 0;
    /// Each overlay window goes full screen on its display's screen, placed there by the desktop,
    /// instead of being put at the display's coordinates (where clients cannot place windows).
    virtual bool overlaysFullScreen() const { return false; }
    /// A surface over window (a top-level widget) that shows its pixels, or nothing: Qt then
    /// paints the window itself. exposed gets the parts (logical coordinates) to paint again after
    /// other windows covered them.
    virtual std::unique_ptr<ViewSurface> surfaceOver(QWidget& window,
                                                     std::function<void(const QRegion&)> exposed) = 0;
    /// Runs paint, which shows the first frames of several surfaces, so that the screen goes from
    /// none of them to all of them in one step: nobody sees one display covered and another not,
    /// or a frame half painted.
    virtual void presentTogether(const std::function<void()>& paint) { paint(); }
    /// Keeps the shown top-level windows above every other window while the result lives, or
    /// nothing where the desktop does that itself.
    virtual std::unique_ptr<Watch> keepAbove(const std::vector<QWidget*>& windows) = 0;
    /// Puts png on the clipboard as its one item, so that it can still be pasted after this
    /// process has ended; returns once the copy is in place. The failure, if any.
    virtual std::optional<std::string> copyPNG(const QByteArray& png) = 0;
    /// Puts UTF-8 text on the clipboard, kept after this process has ended as copyPNG keeps an
    /// image. The failure, if any.
    virtual std::optional<std::string> copyText(const std::string& text) = 0;
    /// Once the application object is gone: finishes a copy that the application object's end
    /// was to hand over. The failure, if any.
    virtual std::optional<std::string> finishCopy() = 0;

    /// Prepares a top-level window that floats over the desktop until the user closes it (a
    /// pinned image): above ordinary windows, on every workspace, out of the taskbar and pager.
    /// `shadow` is the margin around its visible frame in which it paints its own shadow (none
    /// where translucency does not show). Call once the window exists natively, before it shows.
    virtual void prepareFloating(QWidget& window, QMargins shadow) = 0;
    /// Gives a shown floating window the keyboard, as the user's own request, even while another
    /// program's window is active.
    virtual void activateFloating(QWidget& window) = 0;
    /// Hands a drag of a floating window, its button held, to the desktop, which moves the window
    /// with the pointer until the button is released; false where the window must follow the
    /// pointer itself (it may place itself).
    virtual bool moveFloatingWithPointer(QWidget& window)
    {
        (void)window;
        return false;
    }
    /// Translucent pixels of our windows show what lies below them (a compositor runs).
    virtual bool showsTranslucency() = 0;
};
