// WindowGeometry: where a window lies on the screen and how large it is, as xdotool reports it.
#pragma once

#include "support/XSession.h"

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WindowGeometry& g)
{
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

inline WindowGeometry geometryOf(XSession& session, const std::string& window)
{
    // --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
    const std::string text = session.tool("xdotool", {"getwindowgeometry", "--shell", window}).out;
    WindowGeometry g;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}
