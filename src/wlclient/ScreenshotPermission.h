// ScreenshotPermission: what the desktop's permission store (org.freedesktop.impl.portal.
// PermissionStore, where GNOME's portal keeps the answer of its "take screenshots?" dialog) holds
// for this program, and the lines that explain a refusal. Plain C++ over sd-bus; reads only.
#pragma once

#include "wlclient/SessionBus.h"

#include <string>

namespace ScreenshotPermission {

/// granted / refused: the user's stored answer; unasked: the portal will ask first (a dialog);
/// unknown: the store did not answer.
enum class Stored { granted, refused, unasked, unknown };

/// The entry of an unsandboxed program (the app id "") in the screenshot table, asked within the
/// deadline.
Stored lookup(sd_bus* bus, SessionBus::Clock::time_point deadline);

/// The command that allows screenshots again after a refusal.
std::string allowCommand();

/// A refusal and how to undo it, one line.
std::string refusedLine();

} // namespace ScreenshotPermission
