// CaptureArgs: the grammar, the usage text and the texts of every parsing fault.
#include "apps/capture/CaptureArgs.h"

namespace CaptureArgs {

const std::string_view usageText =
    "用法:\n"
    "  mirrowen-capture [--out <png>] [--mode region|window|screen]\n"
    "\n"
    "拍下 X11 会话里每一块显示器，再用 MirrowenShot 框选、标注。\n"
    "  --out <png>    成品写到哪里；默认: 图片文件夹里的 Mirrowen-截图-<日期时间>.png\n"
    "  --mode <方式>  region=提示拖动框选(默认) window=直接开始 screen=先选中指针所在的屏\n"
    "  --help         显示本说明\n"
    "\n"
    "设置文件 $XDG_CONFIG_HOME/mirrowen/capture.conf(默认 ~/.config/mirrowen/capture.conf)，\n"
    "每行 键=值，# 开头的行是注释；命令行优先:\n"
    "  save-folder=<文件夹>  成品存到哪里(可用 ~/ 开头)；默认: 图片文件夹\n"
    "  file-name=<名字>      成品文件名，只认 %Y %m %d %H %M %S 这几个时间字段，缺 .png 自动补上；\n"
    "                        默认: Mirrowen-截图-%Y%m%d-%H%M%S.png\n"
    "  copy=true|false       成品同时放进剪贴板；默认 false\n"
    "  notify=true|false     截图后发桌面通知；默认 true\n"
    "不认识的键或不对的值: 标准错误上一行(文件名:行号)，该键用默认值，截图照常。\n"
    "\n"
    "退出码: 0=完成(标准输出给出成品路径) 10=用户取消 30=出错 40=已在别处办妥(复制/存盘/钉图)\n"
    "        50=另一个截图正在进行(本次什么也不做)\n";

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
        if (name != "--out" && name != "--mode")
            return Error{"无法识别的开关: " + name};

        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (index + 1 < arguments.size())
            value = arguments[++index];

        if (name == "--out") {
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
