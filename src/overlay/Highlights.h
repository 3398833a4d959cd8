// Highlights: what a click would pick under a point: the topmost usable window, or the
// accessibility element there. Looks things up afresh on every call; never caches, never paints.
#pragma once

#include "annotate/Types.h"
#include "core/Geometry.h"
#include "desktop/Accessibility.h"
#include "desktop/WindowServer.h"

#include <optional>
#include <string_view>

namespace Highlights {

/// The address of the accessibility settings page, handed to the desktop's opener.
inline constexpr std::string_view axSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

/// The hint while Alt is held without the service, once the desktop's switch has been turned on.
inline constexpr std::string_view switchedOnHint =
    "控件级高亮要「辅助功能」开关：已为你打开 桌面的辅助技术，之后启动的程序可按控件高亮"
    "（已在运行的程序先按窗口高亮）";
/// The hint while Alt is held without the service when the switch could not be turned on.
inline constexpr std::string_view switchHowToHint =
    "控件级高亮要「辅助功能」开关：请在 桌面设置 → 辅助技术 里打开，或运行 gsettings set "
    "org.gnome.desktop.interface toolkit-accessibility true（没打开之前先按窗口高亮）";

/// The hint while Alt is held on a desktop that tells no program where controls lie (Wayland).
inline constexpr std::string_view noControlsHint =
    "控件级高亮在这个桌面上用不了：Wayland 不告诉程序控件在哪里（先按窗口高亮）";

/// The topmost window of another process, layer 0 and at least 40 x 40 points, containing p;
/// titled by its name, else its owner's name, else nothing.
std::optional<Highlight> window(WindowServer& server, Point p);
/// The accessibility element under p with a real area, titled by its title, else its role;
/// none without the permission.
std::optional<Highlight> control(Accessibility& accessibility, Point p);
/// With wantControl the control under p and, failing that, the window; else the window alone.
/// A missing service means no control.
std::optional<Highlight> highlight(WindowServer& server, Accessibility* accessibility, Point p,
                                   bool wantControl);
/// Opens the accessibility settings page.
void openAxSettings(Accessibility& accessibility);

} // namespace Highlights
