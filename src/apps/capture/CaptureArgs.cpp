// CaptureArgs: the grammar, the usage text and the texts of every parsing fault.
#include "apps/capture/CaptureArgs.h"

#include <charconv>

namespace CaptureArgs {

const std::string_view usageText =
    "用法:\n"
    "  mirrowen-capture [--out <png>] [--mode region|window|screen] [--delay <秒>] [--ocr]\n"
    "  mirrowen-capture --pin-clipboard\n"
    "\n"
    "拍下每一块显示器(X11 或 Wayland 会话)，再用 MirrowenShot 框选、标注。\n"
    "  --out <png>    成品写到哪里；默认: 图片文件夹里的 Mirrowen-截图-<日期时间>.png\n"
    "  --mode <方式>  region=提示拖动框选(默认) window=直接开始 screen=先选中指针所在的屏\n"
    "  --delay <秒>   等这么多秒(0 到 60，可带小数)再拍，好拍下打开的菜单或提示；\n"
    "                 等待时按 Ctrl-C 或 kill 即取消(退出码 10)\n"
    "  --ocr          截图识字: 框选后按回车，选区里的文字进剪贴板(也打到标准输出)，退出码 40\n"
    "  --pin-clipboard 把剪贴板上的图片钉在指针所在的屏上(以指针为中心)；剪贴板上没有图片: 退出码 30\n"
    "  --help         显示本说明\n"
    "\n"
    "设置文件 $XDG_CONFIG_HOME/mirrowen/capture.conf(默认 ~/.config/mirrowen/capture.conf)，\n"
    "每行 键=值，# 开头的行是注释；命令行优先:\n"
    "  save-folder=<文件夹>  成品存到哪里(可用 ~/ 开头)；默认: 图片文件夹\n"
    "  file-name=<名字>      成品文件名，只认 %Y %m %d %H %M %S 这几个时间字段，缺 .png 自动补上；\n"
    "                        默认: Mirrowen-截图-%Y%m%d-%H%M%S.png\n"
    "  copy=true|false       成品同时放进剪贴板；默认 false\n"
    "  notify=true|false     截图后发桌面通知；默认 true\n"
    "  ocr-languages=<模型>  识别文字用的模型，多个用 + 连接(如 HanS+eng)；默认 HanS(简体中文，\n"
    "                        也认拉丁字母和数字)；HanT 等要先装对应的 tesseract-ocr-* 软件包\n"
    "不认识的键或不对的值: 标准错误上一行(文件名:行号)，该键用默认值，截图照常。\n"
    "\n"
    "退出码: 0=完成(标准输出给出成品路径) 10=用户取消 30=出错 40=已在别处办妥(复制/存盘/钉图)\n"
    "        50=另一个截图正在进行(本次什么也不做)\n";

namespace {

/// Plain decimal digits with an optional fraction ("2", "0.5"), at most 60: nothing else, so that
/// "1e1", "-0", "inf" and " 2" are refused rather than read some way.
std::optional<double> delaySeconds(const std::string& text)
{
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && points == 0 && digits > 0)
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || text.back() == '.' || text.size() > 12)
        return std::nullopt;
    double seconds = 0;
    std::from_chars(text.data(), text.data() + text.size(), seconds); // never the locale's decimal point
    if (seconds > 60)
        return std::nullopt;
    return seconds;
}

} // namespace

CaptureArgsResult parse(const std::vector<std::string>& arguments)
{
    CaptureOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-h")
            return Usage{};
        if (!argument.starts_with("--"))
            return Error{"无法识别的参数: " + argument};
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (name == "--help")
            return Usage{};
        if (name == "--pin-clipboard") {
            if (equals != std::string::npos)
                return Error{"--pin-clipboard 不带值"};
            options.pinClipboard = true;
            continue;
        }
        if (name == "--ocr") {
            if (equals != std::string::npos)
                return Error{"--ocr 不带值"};
            options.ocr = true;
            continue;
        }
        if (name != "--out" && name != "--mode" && name != "--delay")
            return Error{"无法识别的开关: " + name};

        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (index + 1 < arguments.size())
            value = arguments[++index];

        if (name == "--delay") {
            const std::optional<double> seconds = value ? delaySeconds(*value) : std::nullopt;
            if (!seconds)
                return Error{"--delay 要 0 到 60 之间的秒数，收到: " + value.value_or("")};
            options.delay = *seconds;
        } else if (name == "--out") {
            if (!value || value->empty())
                return Error{"--out 缺值"};
            options.out = *value;
        } else {
            if (!value || (*value != "region" && *value != "window" && *value != "screen"))
                return Error{"--mode 只认 region / window / screen，收到: " + value.value_or("")};
            options.mode = *value;
        }
    }
    return Run{options};
}

} // namespace CaptureArgs
