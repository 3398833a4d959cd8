// KWinWindows: what KWin tells a KWin script and no Wayland client: the windows on screen, front
// to back, and a way to change one window's placement. A short script is loaded through
// org.kde.kwin.Scripting, run once, and reports back with callDBus to this process's own bus name;
// it unloads itself at once (KWin keeps nothing of ours loaded however this process ends), and
// is unloaded from here as well. Plain C++ over sd-bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KWinWindows {

/// One window as the script reports it. Geometry is KWin's frame (decoration included, shadow
/// not), in logical pixels of the layout.
struct Window {
    /// KWin's internalId ("{uuid}"), the handle its screenshot interface takes.
    std::string id;
    std::int32_t pid = 0;
    /// A normal or dialog window (not a panel, menu, tooltip, notification or desktop).
    bool ordinary = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string caption;

    bool operator==(const Window&) const = default;
};

/// The name every script of ours is loaded under: one capture runs at a time, and a script that a
/// killed process left loaded is unloaded by the next one before its own is loaded.
inline constexpr const char* listScriptName = "mirrowen-windows";
inline constexpr const char* placeScriptName = "mirrowen-pin";

/// How long KWin may take to load, run and answer, all told.
inline constexpr std::chrono::milliseconds answerLimit(1500);

/// The windows on the current virtual desktop that are not minimized, front to back; the reason
/// in words when there is no KWin, scripting is off, or no answer came in time.
std::variant<std::vector<Window>, std::string> list(std::chrono::milliseconds limit = answerLimit);

/// Where and how KWin should keep a window of this process (found by pid and caption): above
/// the others, on every virtual desktop, out of the task bar and the window switcher, with its
/// frame's top left at (x, y) in the layout. The reason in words when KWin did not confirm it.
struct Placement {
    std::int32_t pid = 0;
    std::string caption;
    int x = 0;
    int y = 0;
};
std::optional<std::string> place(const Placement& placement, std::chrono::milliseconds limit = answerLimit);
/// place()'s reason when KWin has no such window (yet).
inline constexpr const char* notFound = "KWin 找不到要钉住的窗口";

/// The list script's text: it reports to service (a unique bus name) at objectPath.
std::string listScript(std::string_view service);
/// The placing script's text.
std::string placeScript(std::string_view service, const Placement& placement);

/// The script's report: one window a line, tab-separated id, pid, kind (0 ordinary, 1 other), x,
/// y, width, height, caption. None when a line is malformed: a report is taken whole or not at
/// all.
std::optional<std::vector<Window>> parseReport(std::string_view report);

/// A text as a JavaScript string literal (quoted, with every character that could end it
/// escaped).
std::string scriptString(std::string_view text);

inline constexpr const char* objectPath = "/org/mirrowen/KWinWindows";
inline constexpr const char* interfaceName = "org.mirrowen.KWinWindows";

} // namespace KWinWindows
