// DisplayServer: one short xcb connection, closed at once.
#include "xcb/DisplayServer.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace DisplayServer {

std::string name()
{
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

bool reachable()
{
    const std::string display = name();
    if (display.empty())
        return false;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = connection && !xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

} // namespace DisplayServer
