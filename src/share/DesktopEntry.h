// DesktopEntry: how the desktop starts an installed application from its desktop entry: finding
// the entry by its desktop-file id in the data folders, taking its Exec line apart into a program
// and its arguments (quotes, escapes, field codes), and the startup-notification id that lets the
// window manager bring the new window forward. Runs nothing itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace DesktopEntry {

/// What to run: the program found (absolute), and the argument list, argv[0] first.
struct Command {
    std::filesystem::path executable;
    std::vector<std::string> arguments;

    bool operator==(const Command&) const = default;
};

/// Why nothing can be run, in a few words for a diagnostic line.
struct Failure {
    std::string reason;
};

/// The keys of the "[Desktop Entry]" group ("key=value" lines, blanks around '=' ignored, the first
/// of a key wins, comments and blank lines skipped), raw; nothing when the group is missing.
std::optional<std::map<std::string, std::string>> mainGroup(std::string_view text);

/// A string value with its escapes \s \n \t \r \\ decoded; any other backslash stays as written.
std::string unescapeString(std::string_view value);

/// The arguments of a raw Exec value: the string escapes decoded, then arguments split at blanks,
/// double-quoted parts joined to their argument with \" \` \$ \\ as the only escapes inside them,
/// the file, URL and deprecated field codes (%f %F %u %U %d %D %n %N %v %m) and also %i %c %k
/// dropped (no files are passed, and the icon, name and location are not needed to start the
/// host), "%%" a '%'. An argument that was nothing but dropped field codes goes away; "" stays
/// an empty argument. Unquoted reserved characters, an unknown field code, a stray backslash or
/// '$' or '`' in quotes, an unterminated quote, no program, or a program name holding '=' fail.
std::variant<std::vector<std::string>, Failure> execArguments(std::string_view rawExec);

/// The folders searched for entries, in precedence order: $XDG_DATA_HOME (else ~/.local/share),
/// then each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share). Relative ones are ignored.
std::vector<std::filesystem::path> dataDirsFromEnvironment();

/// The entry file of a desktop-file id ("name.desktop", no '/') in the first data folder that
/// has it, under "applications/": the id itself, or with some of its '-' standing for a
/// subfolder ("vendor-app.desktop" is also "vendor/app.desktop").
std::optional<std::filesystem::path> findEntry(std::string_view desktopId,
                                               const std::vector<std::filesystem::path>& dataDirs);

/// The executable a program name stands for: an absolute path as it is, a bare name looked up in
/// the absolute folders of searchPath (':'-separated); a relative path with '/' never.
std::optional<std::filesystem::path> findProgram(std::string_view program, std::string_view searchPath);

/// Everything needed to start the application of desktopId with extra arguments appended: the
/// entry found, read (not hidden, with an Exec), its Exec taken apart and its program found.
std::variant<Command, Failure> commandFor(std::string_view desktopId,
                                          const std::vector<std::filesystem::path>& dataDirs,
                                          std::string_view searchPath,
                                          const std::vector<std::string>& extraArguments);

/// A startup-notification id "<program>-<pid>-<host>-<time>_TIME<time>" (the host name with
/// anything but letters, digits, '.', '_' and '-' replaced by '_').
std::string startupId(std::string_view program, long pid, std::string_view host, std::uint32_t time);

} // namespace DesktopEntry
