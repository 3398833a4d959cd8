// Args: command-line grammar, number syntax and the texts of every parsing fault.
#include "apps/shot/Args.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Args {

const std::string_view usageText =
    "用法:\n"
    "  MirrowenShot --out <png> --canvas <x,y,w,h> --shot <x,y,w,h>=<png> [--shot …] "
    "[--mode region|window|screen]\n"
    "  MirrowenShot --pin <png> --at <x,y> [--scale 2]\n"
    "  MirrowenShot --pin-clipboard\n"
    "  MirrowenShot --selfcheck <png> [--canvas … --shot …]\n"
    "\n"
    "退出码: 0=完成(图已写 --out) 10=用户取消 20=权限不足 30=出错 40=已在别处办妥(复制/存盘/钉图)\n";

namespace {

/// The C locale, whatever the process locale is: Qt switches the process to the
/// user's locale, where strtod would read "1,5" as one and a half.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

/// Decodes the UTF-8 code point starting at text[i]; nullopt when it is malformed.
std::optional<char32_t> codePointAt(std::string_view text, size_t i, size_t& length)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return std::nullopt;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return cp;
}

/// Horizontal white space: the Unicode space separators and the tab, not line breaks.
bool isHorizontalSpace(char32_t c)
{
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimHorizontalSpace(std::string_view text)
{
    for (;;) {
        size_t length = 0;
        if (text.empty())
            return text;
        const auto first = codePointAt(text, 0, length);
        if (!first || !isHorizontalSpace(*first))
            break;
        text.remove_prefix(length);
    }
    for (;;) {
        if (text.empty())
            return text;
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4)
            --start;
        size_t length = 0;
        const auto last = codePointAt(text, start, length);
        if (!last || start + length != text.size() || !isHorizontalSpace(*last))
            break;
        text.remove_suffix(length);
    }
    return text;
}

/// The comma-separated numbers of a rectangle or point: empty pieces dropped, the rest trimmed
/// and read in order; nothing when the count is off or a piece is not a number.
std::optional<std::vector<double>> parseNumberList(std::string_view text, size_t count)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        if (comma > start)
            pieces.push_back(trimHorizontalSpace(text.substr(start, comma - start)));
        start = comma + 1;
    }
    if (pieces.size() != count)
        return std::nullopt;
    std::vector<double> numbers;
    for (const auto piece : pieces) {
        const auto number = parseNumber(piece);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

/// The value of an option: inline after "=", else the next argument, taken verbatim.
std::optional<std::string> takeValue(const std::optional<std::string>& inlineValue,
                                     const std::vector<std::string>& arguments, size_t& index)
{
    if (inlineValue)
        return inlineValue;
    if (index + 1 < arguments.size())
        return arguments[++index];
    return std::nullopt;
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return std::nullopt;
    default:
        break;
    }
    const std::string copy(text); // strtod needs a terminator; an inner NUL stops it short
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size() || end == copy.c_str())
        return std::nullopt;
    return value;
}

std::optional<Rect> parseRect(std::string_view text)
{
    const auto numbers = parseNumberList(text, 4);
    if (!numbers)
        return std::nullopt;
    const Rect rect{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]};
    if (!(rect.width > 0 && rect.height > 0)) // also refuses NaN
        return std::nullopt;
    return rect;
}

std::optional<Point> parsePoint(std::string_view text)
{
    const auto numbers = parseNumberList(text, 2);
    if (!numbers)
        return std::nullopt;
    return Point{(*numbers)[0], (*numbers)[1]};
}

ArgsResult parse(const std::vector<std::string>& arguments)
{
    OverlayArgs args;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-h")
            return Usage{};
        if (!argument.starts_with("--"))
            return Error{"无法识别的参数: " + argument};

        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos)
            inlineValue = argument.substr(equals + 1);

        if (name == "--help")
            return Usage{};

        if (name == "--out") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--out 缺值"};
            args.out = *value;
        } else if (name == "--no-replace") {
            // mirrowen-capture's, for its dated names: not in the usage text, which is the
            // overlay's public command line.
            if (inlineValue)
                return Error{"--no-replace 不带值"};
            args.noReplace = true;
        } else if (name == "--report") {
            // mirrowen-capture's too, for the notification that tells what became of the capture.
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value || value->empty())
                return Error{"--report 缺值"};
            args.report = *value;
        } else if (name == "--copy-saved") {
            // mirrowen-capture's as well, for its copy=true setting.
            if (inlineValue)
                return Error{"--copy-saved 不带值"};
            args.copySaved = true;
        } else if (name == "--shots-ready-fd") {
            // mirrowen-capture's, which starts the overlay while it still writes the shots.
            const auto value = takeValue(inlineValue, arguments, index);
            const auto number = value ? parseNumber(*value) : std::nullopt;
            if (!number || !(*number >= 3 && *number <= 1024) || *number != double(int(*number)))
                return Error{"--shots-ready-fd 需要一个 3 以上的文件描述符号"};
            args.shotsReadyFd = int(*number);
        } else if (name == "--canvas") {
            const std::string message = "--canvas 需要 x,y,w,h（四个数，单位点）";
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{message};
            const auto rect = parseRect(*value);
            if (!rect)
                return Error{message};
            args.canvas = *rect;
        } else if (name == "--shot") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--shot 缺值"};
            const size_t split = value->find('=');
            if (split == std::string::npos)
                return Error{"--shot 需要写成 <x,y,w,h>=<png路径>"};
            const auto rect = parseRect(std::string_view(*value).substr(0, split));
            const std::string path = value->substr(split + 1);
            if (!rect || path.empty())
                return Error{"--shot 的矩形或路径不合法: " + *value};
            args.shots.push_back({*rect, path});
        } else if (name == "--mode") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--mode 缺值"};
            if (*value != "region" && *value != "window" && *value != "screen")
                return Error{"--mode 只认 region / window / screen，收到: " + *value};
            args.mode = *value;
        } else if (name == "--pin") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--pin 缺值"};
            args.pinFile = *value;
        } else if (name == "--at") {
            const auto value = takeValue(inlineValue, arguments, index);
            const auto point = value ? parsePoint(*value) : std::nullopt;
            if (!point)
                return Error{"--at 需要 x,y"};
            args.pinAt = *point;
        } else if (name == "--scale") {
            const auto value = takeValue(inlineValue, arguments, index);
            const auto number = value ? parseNumber(*value) : std::nullopt;
            if (!number || !(*number > 0))
                return Error{"--scale 需要正数"};
            args.pinScale = *number;
        } else if (name == "--pin-clipboard") {
            if (inlineValue)
                return Error{"--pin-clipboard 不带值"};
            args.pinClipboard = true;
        } else if (name == "--pin-report-fd") {
            // mirrowen-capture's, which waits for the clipboard pin to show or fail.
            const auto value = takeValue(inlineValue, arguments, index);
            const auto number = value ? parseNumber(*value) : std::nullopt;
            if (!number || !(*number >= 0 && *number <= 1024) || *number != double(int(*number)))
                return Error{"--pin-report-fd 需要一个文件描述符号"};
            args.pinReportFd = int(*number);
        } else if (name == "--selfcheck") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--selfcheck 缺值"};
            args.selfCheck = *value;
        } else if (name == "--ocr") {
            // For scripts and tests; the usage text stays the overlay's own command line.
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value || value->empty())
                return Error{"--ocr 缺值"};
            args.ocrFile = *value;
        } else if (name == "--density") {
            const auto value = takeValue(inlineValue, arguments, index);
            const auto number = value ? parseNumber(*value) : std::nullopt;
            if (!number || !(*number >= 0.25 && *number <= 8))
                return Error{"--density 需要 0.25 到 8 之间的数（每点几个像素）"};
            args.ocrDensity = *number;
        } else if (name == "--ocr-languages") {
            const auto value = takeValue(inlineValue, arguments, index);
            if (!value)
                return Error{"--ocr-languages 缺值"};
            args.ocrLanguages = *value;
        } else if (name == "--finish-with-text") {
            // mirrowen-capture's, for its --ocr: Return copies the selection's text.
            if (inlineValue)
                return Error{"--finish-with-text 不带值"};
            args.finishWithText = true;
        } else if (name == "--probe-highlight") {
            const auto value = takeValue(inlineValue, arguments, index);
            const auto point = value ? parsePoint(*value) : std::nullopt;
            if (!point)
                return Error{"--probe-highlight 需要 x,y"};
            args.probeHighlight = *point;
        } else {
            return Error{"无法识别的开关: " + name};
        }
    }

    if (!args.pinFile.empty() || args.pinClipboard || !args.selfCheck.empty() || args.probeHighlight ||
        !args.ocrFile.empty())
        return Run{args};
    if (args.out.empty())
        return Error{"缺少 --out"};
    if (args.shots.empty())
        return Error{"缺少 --shot（至少要一块冻结图）"};
    if (!(args.canvas.width > 0 && args.canvas.height > 0))
        return Error{"--canvas 宽高必须为正"};
    return Run{args};
}

} // namespace Args
