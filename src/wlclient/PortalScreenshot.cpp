#include "wlclient/PortalScreenshot.h"

struct PortalScreenshot::State {};

bool PortalScreenshot::available()
{
    return false;
}

std::variant<std::unique_ptr<PortalScreenshot>, std::string>
PortalScreenshot::take(const std::vector<WaylandScreen::Output>&)
{
    return std::string("桌面门户的截图还没有接上");
}

PortalScreenshot::PortalScreenshot(std::unique_ptr<State> state) : state(std::move(state)) {}
PortalScreenshot::~PortalScreenshot() = default;

std::variant<WaylandScreen::Copied, std::string> PortalScreenshot::copyInto(std::size_t, int)
{
    return std::string("桌面门户的截图还没有接上");
}
