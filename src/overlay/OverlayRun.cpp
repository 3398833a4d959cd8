// OverlayRun: the life cycle of a capture on the desktop: windows, the initial mode, the loop.
#include "desktop/ScreenCoordinates.h"
#include "overlay/CanvasView.h"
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
    } else if (args.mode == "region") {
        // Where the desktop tells no program where its windows are (Wayland outside sway), a
        // click picks nothing, and the hint says so instead of offering it.
        hint = windowServer
                   ? "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消"
                   : "拖动框选 · 回车=当前屏整屏 · Esc=取消（这个桌面不告诉程序窗口在哪里，单击选不了窗口）";
    }
    refresh();

    // The first frame is the dimmed picture alone; what needs fonts follows it.
    chromeShown = false;
    desktop.showWindows();
    desktop.exec();
    desktop.hideWindows();
    platform = nullptr;
    return exitCode;
}
