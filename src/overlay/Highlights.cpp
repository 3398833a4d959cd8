// Highlights: two lookups over the seams and their combination. No state; the window list and
// the accessibility service are asked on every call.
#include "overlay/Highlights.h"

#include <string>
#include <unistd.h>

namespace Highlights {

std::optional<Highlight> window(WindowServer& server, Point p)
{
    const std::optional<std::vector<WindowListEntry>> list = server.windowList();
    if (!list)
        return std::nullopt;
    const pid_t own = getpid();
    for (const WindowListEntry& e : *list) {
        // The same tests as the usable windows, except that the id is not needed here.
        if (!e.ownerPID || *e.ownerPID == own)
            continue;
        if (!e.layer || *e.layer != 0)
            continue;
        if (!e.bounds || !(e.bounds->width >= 40 && e.bounds->height >= 40))
            continue;
        if (!e.bounds->contains(p))
            continue;
        std::string title;
        if (e.name && !e.name->empty())
            title = *e.name;
        else if (e.ownerName)
            title = *e.ownerName;
        return Highlight{*e.bounds, HighlightKind::window, title};
    }
    return std::nullopt;
}

std::optional<Highlight> control(Accessibility& accessibility, Point p)
{
    if (!accessibility.isTrusted())
        return std::nullopt;
    const std::optional<AccessibleElement> element = accessibility.elementAt(p);
    if (!element || !element->position || !element->size)
        return std::nullopt;
    const Rect rect{element->position->x, element->position->y, element->size->width, element->size->height};
    if (!(rect.width > 0 && rect.height > 0))
        return std::nullopt;
    const std::string title = element->title.value_or("");
    return Highlight{rect, HighlightKind::control, title.empty() ? element->role.value_or("") : title};
}

std::optional<Highlight> highlight(WindowServer& server, Accessibility* accessibility, Point p,
                                   bool wantControl)
{
    if (wantControl && accessibility)
        if (std::optional<Highlight> c = control(*accessibility, p))
            return c;
    return window(server, p);
}

void openAxSettings(Accessibility& accessibility)
{
    accessibility.openSettings(std::string(axSettingsURL));
}

} // namespace Highlights
