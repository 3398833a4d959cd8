// DesktopEntry: finding and reading an application's desktop entry, and its Exec line.
#include "share/DesktopEntry.h"

#include "core/TrimmedText.h"
#include "share/ShareFiles.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// Desktop entries are a few kilobytes; anything far larger is not one.
constexpr std::streamsize maxEntryBytes = 1024 * 1024;

/// Characters that mean something to a shell: outside quotes an argument may not hold them.
constexpr std::string_view reservedUnquoted = "\"'\\><~|&;$*?#()`";

constexpr std::string_view droppedFieldCodes = "fFuUdDnNvmick";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool executableFile(const fs::path& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> findUnder(const fs::path& folder, std::string_view rest)
{
    std::error_code error;
    if (fs::is_regular_file(folder / rest, error))
        return folder / rest;
    for (size_t dash = rest.find('-'); dash != std::string_view::npos; dash = rest.find('-', dash + 1)) {
        const std::string_view prefix = rest.substr(0, dash);
        const std::string_view after = rest.substr(dash + 1);
        if (!ShareFiles::isPlainComponent(prefix) || !ShareFiles::isPlainComponent(after) ||
            !fs::is_directory(folder / prefix, error))
            continue;
        if (auto found = findUnder(folder / prefix, after))
            return found;
    }
    return std::nullopt;
}

std::vector<fs::path> absoluteFolders(std::string_view list)
{
    std::vector<fs::path> folders;
    while (true) {
        const auto colon = list.find(':');
        const fs::path folder(std::string(list.substr(0, colon)));
        if (folder.is_absolute())
            folders.push_back(folder);
        if (colon == std::string_view::npos)
            return folders;
        list = list.substr(colon + 1);
    }
}

} // namespace

std::optional<std::map<std::string, std::string>> DesktopEntry::mainGroup(std::string_view text)
{
    std::map<std::string, std::string> keys;
    bool inGroup = false, seen = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmedText(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A repeated group is not read again: its keys would only be repeats.
            inGroup = line == "[Desktop Entry]" && !seen;
            seen = seen || inGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmedText(line.substr(0, equals));
        if (!key.empty())
            keys.emplace(key, trimmedText(line.substr(equals + 1)));
    }
    if (!seen)
        return std::nullopt;
    return keys;
}

std::string DesktopEntry::unescapeString(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += value.substr(i, 2);
            break; // for the quoting rules of Exec: \" \` \$
        }
        ++i;
    }
    return out;
}

std::variant<std::vector<std::string>, DesktopEntry::Failure>
DesktopEntry::execArguments(std::string_view rawExec)
{
    const std::string exec = unescapeString(rawExec);
    std::vector<std::string> arguments;
    std::string current;
    bool started = false; // the current argument holds a character or a quote
    bool quoted = false;
    const auto finish = [&] {
        if (started)
            arguments.push_back(current);
        current.clear();
        started = false;
    };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%') {
            if (i + 1 == exec.size())
                return Failure{"Exec ends in a lone %"};
            const char code = exec[++i];
            if (code == '%') {
                current += '%';
                started = true;
            } else if (droppedFieldCodes.find(code) == std::string_view::npos) {
                return Failure{std::string("Exec has an unknown field code %") + code};
            }
            continue;
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 == exec.size() ||
                    std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos)
                    return Failure{"Exec has a stray \\ inside quotes"};
                current += exec[++i];
            } else if (c == '$' || c == '`') {
                return Failure{std::string("Exec has an unescaped ") + c + " inside quotes"};
            } else {
                current += c;
            }
            continue;
        }
        if (isBlank(c)) {
            finish();
        } else if (c == '"') {
            quoted = started = true;
        } else if (reservedUnquoted.find(c) != std::string_view::npos) {
            return Failure{std::string("Exec has an unquoted ") + c};
        } else {
            current += c;
            started = true;
        }
    }
    if (quoted)
        return Failure{"Exec has an unterminated quote"};
    finish();
    if (arguments.empty() || arguments.front().empty())
        return Failure{"Exec names no program"};
    if (arguments.front().find('=') != std::string::npos)
        return Failure{"Exec's program name holds '='"};
    return arguments;
}

std::vector<fs::path> DesktopEntry::dataDirsFromEnvironment()
{
    std::vector<fs::path> dirs;
    if (const auto home = ShareFiles::dataHomeFromEnvironment())
        dirs.push_back(*home);
    const char* list = std::getenv("XDG_DATA_DIRS");
    for (const auto& dir : absoluteFolders(list && *list ? list : "/usr/local/share:/usr/share"))
        dirs.push_back(dir);
    return dirs;
}

std::optional<fs::path> DesktopEntry::findEntry(std::string_view desktopId,
                                                const std::vector<fs::path>& dataDirs)
{
    if (!ShareFiles::isPlainComponent(desktopId) || desktopId.front() == '.' ||
        !desktopId.ends_with(".desktop"))
        return std::nullopt;
    for (const auto& dir : dataDirs)
        if (auto found = findUnder(dir / "applications", desktopId))
            return found;
    return std::nullopt;
}

std::optional<fs::path> DesktopEntry::findProgram(std::string_view program, std::string_view searchPath)
{
    if (program.empty() || program.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path named{std::string(program)};
    if (program.find('/') != std::string_view::npos) {
        if (named.is_absolute() && executableFile(named))
            return named;
        return std::nullopt;
    }
    for (const auto& folder : absoluteFolders(searchPath))
        if (executableFile(folder / named))
            return folder / named;
    return std::nullopt;
}

std::variant<DesktopEntry::Command, DesktopEntry::Failure>
DesktopEntry::commandFor(std::string_view desktopId, const std::vector<fs::path>& dataDirs,
                         std::string_view searchPath, const std::vector<std::string>& extraArguments)
{
    const auto entry = findEntry(desktopId, dataDirs);
    if (!entry)
        return Failure{"no desktop entry found"};
    std::ifstream file(*entry, std::ios::binary);
    std::string text(static_cast<size_t>(maxEntryBytes), '\0');
    file.read(text.data(), maxEntryBytes);
    if (file.bad() || (!file.eof() && !file))
        return Failure{entry->string() + ": cannot be read"};
    text.resize(static_cast<size_t>(file.gcount()));
    const auto keys = mainGroup(text);
    if (!keys)
        return Failure{entry->string() + ": no [Desktop Entry] group"};
    if (const auto hidden = keys->find("Hidden"); hidden != keys->end() && hidden->second == "true")
        return Failure{entry->string() + ": the entry is hidden"};
    const auto exec = keys->find("Exec");
    if (exec == keys->end())
        return Failure{entry->string() + ": no Exec key"};
    auto parsed = execArguments(exec->second);
    if (const auto* failure = std::get_if<Failure>(&parsed))
        return Failure{entry->string() + ": " + failure->reason};
    auto arguments = std::get<std::vector<std::string>>(std::move(parsed));
    const auto executable = findProgram(arguments.front(), searchPath);
    if (!executable)
        return Failure{entry->string() + ": program not found: " + arguments.front()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return Command{*executable, std::move(arguments)};
}

std::string DesktopEntry::startupId(std::string_view program, long pid, std::string_view host,
                                    std::uint32_t time)
{
    std::string safeHost;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        safeHost += plain ? c : '_';
    }
    const std::string stamp = std::to_string(time);
    return std::string(program) + "-" + std::to_string(pid) + "-" + safeHost + "-" + stamp + "_TIME" + stamp;
}
