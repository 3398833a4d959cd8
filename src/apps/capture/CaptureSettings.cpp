// CaptureSettings: a line splitter, one checker per key, and the file-name fields by hand (a
// user's pattern never reaches strftime).
#include "apps/capture/CaptureSettings.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace CaptureSettingsText {
namespace {

/// A file name stays well below the file system's 255 bytes, room left for the "-2" of a taken one.
constexpr std::size_t longestName = 200;
constexpr std::string_view pngSuffix = ".png";
constexpr std::string_view fields = "YmdHMS";

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool endsWithPng(std::string_view name)
{
    if (name.size() <= pngSuffix.size()) // ".png" alone is a hidden file's name, not a suffix
        return false;
    return std::equal(pngSuffix.begin(), pngSuffix.end(), name.end() - std::ptrdiff_t(pngSuffix.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); });
}

struct Checked {
    std::optional<std::string> value;
    std::string problem;
};

Checked checkFolder(std::string_view value, const std::string& home)
{
    std::string folder(value);
    if (value == "~" || value.starts_with("~/")) {
        if (home.empty() || home.front() != '/')
            return {std::nullopt, "没有家目录可代 ~"};
        folder = home + std::string(value.substr(1));
    } else if (value.starts_with("~")) {
        return {std::nullopt, "只认 ~ 或 ~/ 开头，不认 ~用户名"};
    }
    if (folder.empty() || folder.front() != '/')
        return {std::nullopt, "要绝对路径（/ 或 ~/ 开头）"};
    return {folder, ""};
}

Checked checkPattern(std::string_view value)
{
    if (value.empty())
        return {std::nullopt, "不能为空"};
    std::size_t years = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '/')
            return {std::nullopt, "不能含 /"};
        if (c < 0x20 || c == 0x7f)
            return {std::nullopt, "不能含控制字符"};
        if (c != '%')
            continue;
        if (i + 1 == value.size() || fields.find(value[i + 1]) == std::string_view::npos)
            return {std::nullopt, "只认 %Y %m %d %H %M %S，不认 " + std::string(value.substr(i, 2))};
        years += value[i + 1] == 'Y';
        ++i;
    }
    std::string pattern(value);
    if (!endsWithPng(pattern))
        pattern += pngSuffix;
    if (pattern.size() + 2 * years > longestName)
        return {std::nullopt, "太长（最多 " + std::to_string(longestName) + " 字节）"};
    return {pattern, ""};
}

std::optional<bool> checkSwitch(std::string_view value)
{
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;
}

} // namespace

Parsed parse(std::string_view text, const std::string& file, const std::string& home)
{
    Parsed parsed;
    CaptureSettings& settings = parsed.settings;
    int number = 0;
    while (!text.empty() || number == 0) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            parsed.problems.push_back(where + "不是 key=value 的一行，已忽略");
            continue;
        }
        const std::string key(trimmed(line.substr(0, equals)));
        const std::string_view value = trimmed(line.substr(equals + 1));
        const auto bad = [&](const std::string& why) {
            parsed.problems.push_back(where + key + " 的值不对（" + why + "），用默认值");
        };
        if (key == "save-folder") {
            const Checked checked = checkFolder(value, home);
            settings.saveFolder = checked.value;
            if (!checked.value)
                bad(checked.problem);
        } else if (key == "file-name") {
            const Checked checked = checkPattern(value);
            settings.fileName = checked.value;
            if (!checked.value)
                bad(checked.problem);
        } else if (key == "copy" || key == "notify") {
            const std::optional<bool> on = checkSwitch(value);
            if (!on)
                bad("只认 true 或 false");
            (key == "copy" ? settings.copy : settings.notify) = on.value_or(key == "notify");
        } else if (key == "ocr-languages") {
            settings.ocrLanguages = std::string(value);
            settings.ocrLanguagesWhere = where;
        } else {
            parsed.problems.push_back(where + "不认识的设置 " + key + "，已忽略");
        }
    }
    return parsed;
}

std::string fileName(const std::string& pattern, const std::tm& time)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += pattern[i];
            continue;
        }
        // Each field is a number of fixed width; anything else stays as written.
        const char field = pattern[++i];
        const auto number = [&]() -> std::optional<int> {
            switch (field) {
            case 'Y':
                return time.tm_year + 1900;
            case 'm':
                return time.tm_mon + 1;
            case 'd':
                return time.tm_mday;
            case 'H':
                return time.tm_hour;
            case 'M':
                return time.tm_min;
            case 'S':
                return time.tm_sec;
            default:
                return std::nullopt;
            }
        }();
        char digits[16] = {'%', field};
        if (number)
            std::snprintf(digits, sizeof digits, "%0*d", field == 'Y' ? 4 : 2, *number);
        name += digits;
    }
    return name;
}

} // namespace CaptureSettingsText
