// ClipboardManager: Xfce's clipboard manager on the test's X session, for tests of copies that
// a clipboard manager takes over when their program ends.
#pragma once

#include "support/XSession.h"
#include "x11/ClipboardHolder.h"

#include <QFile>

#include <cstdlib>
#include <memory>

/// Whether xfsettingsd and dbus-run-session are installed.
inline bool clipboardManagerInstalled()
{
    return QFile::exists("/usr/bin/xfsettingsd") && QFile::exists("/usr/bin/dbus-run-session");
}

/// Starts xfsettingsd on a session bus of its own; the process once it owns the clipboard
/// manager's selection, nothing when it never does. This process's DISPLAY becomes the session's,
/// for ClipboardHolder's own look at the selection.
inline std::unique_ptr<BackgroundProcess> startClipboardManager(const XSession& session)
{
    auto manager = std::make_unique<BackgroundProcess>(
        "/usr/bin/dbus-run-session",
        std::vector<std::string>{"--", "/usr/bin/xfsettingsd", "-D", "--no-daemon"}, session.options());
    setenv("DISPLAY", session.display().c_str(), 1);
    if (!XSession::waitFor([] { return ClipboardHolder::managerRuns(); }, 10000))
        return nullptr;
    return manager;
}
