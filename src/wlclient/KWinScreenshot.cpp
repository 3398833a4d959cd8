#include "wlclient/KWinScreenshot.h"

struct KWinScreenshot::State {};

std::variant<std::unique_ptr<KWinScreenshot>, std::string> KWinScreenshot::open()
{
    return std::string("KWin 的截图接口还没有接上");
}

KWinScreenshot::KWinScreenshot(std::unique_ptr<State> state) : state(std::move(state)) {}
KWinScreenshot::~KWinScreenshot() = default;

std::variant<WaylandScreen::Copied, std::string> KWinScreenshot::copyInto(const WaylandScreen::Output&, int)
{
    return std::string("KWin 的截图接口还没有接上");
}
