// FileNames: the names a finished capture gets by default. Plain C time formatting; no Qt.
#pragma once

#include <ctime>
#include <string>

namespace FileNames {

/// Whose conventions format the date and time in a default name.
enum class NameLocale {
    /// The process's current locale (the overlay's save name).
    process,
    /// The C locale, whatever the user's settings (the pinned window's save name).
    posix,
};

/// "Mirrowen-截图-" + yyyyMMdd-HHmmss of `now` in local time + ".png".
std::string defaultFileName(std::time_t now, NameLocale locale);

} // namespace FileNames
