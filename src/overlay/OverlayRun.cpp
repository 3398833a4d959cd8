// OverlayRun: the life cycle of a capture on the desktop: windows, the initial mode, the loop.
#include "desktop/ScreenCoordinates.h"
#include "overlay/CanvasView.h"
#include "overlay/ChromeText.h"
#include "overlay/DesktopOverlay.h"
#include "overlay/Outcome.h"
#include "overlay/OverlayController.h"
#include "system/TerminationSignals.h"

#include <QCursor>

int OverlayController::run()
{
    DesktopOverlay desktop(*this);
    if (views.empty()) {
        shotStderr("没有可显示的屏（--shot 为空？）");
        return ExitCode::error;
    }
    platform = &desktop;
    // A host that stops the capture gets the cancel code and an empty screen.
    const TerminationSignals stopRequests([this] { quit(ExitCode::cancelled); });

    const QPoint pointer = QCursor::pos();
    cursor = ScreenCoordinates::canvasFromQt({double(pointer.x()), double(pointer.y())});
    if (args.mode == "screen") {
        if (const Shot* display = model->shot(cursor))
            selection = display->rect;
    }
    if (std::optional<std::string> modeHint = ChromeText::hint(args.mode, windowServer != nullptr))
        hint = std::move(modeHint);
    // Ready already where the host loaded the fonts while the frozen pixels were written.
    ChromeText::prepare(hint);
    refresh();

    // The first frame holds the text and controls with the picture.
    desktop.showWindows();
    desktop.exec();
    desktop.hideWindows();
    platform = nullptr;
    return exitCode;
}
