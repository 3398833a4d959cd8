// ChromeText: the hint's text and the fonts, made ready before the first frame.
#include "overlay/ChromeText.h"

#include "annotate/Draw2D.h"
#include "annotate/Paint.h"

namespace ChromeText {

std::optional<std::string> hint(const std::string& mode, bool windowsKnown)
{
    if (mode != "region")
        return std::nullopt;
    // Where the desktop tells no program where its windows are (Wayland outside sway), a click
    // picks nothing, and the hint says so instead of offering it.
    return windowsKnown
               ? "拖动框选 · 单击选窗口 · 回车=当前屏整屏 · Esc=取消"
               : "拖动框选 · 回车=当前屏整屏 · Esc=取消（这个桌面不告诉程序窗口在哪里，单击选不了窗口）";
}

void prepare(const std::optional<std::string>& hint)
{
    static bool loaded = false;
    if (!loaded) {
        Paint::loadFonts();
        loaded = true;
    }
    if (hint)
        Draw2D::measure(*hint, hintSize);
}

} // namespace ChromeText
