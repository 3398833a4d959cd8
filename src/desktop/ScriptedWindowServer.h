// ScriptedWindowServer: a window server as a test scripts it: a fixed window list and prepared
// images per window id; records every image request. Never talks to a real server.
#pragma once

#include "desktop/WindowServer.h"

#include <map>

struct ScriptedWindowServer : WindowServer {
    std::optional<std::vector<WindowListEntry>> windowList() override
    {
        ++listReads;
        return list;
    }
    std::optional<QImage> windowImage(std::uint32_t id) override
    {
        imageRequests.push_back(id);
        const auto found = images.find(id);
        if (found == images.end())
            return std::nullopt;
        return found->second;
    }

    /// An ordinary layer-0 window of another process.
    static WindowListEntry window(std::uint32_t id, Rect bounds)
    {
        WindowListEntry e;
        e.number = id;
        e.ownerPID = 1;
        e.layer = 0;
        e.bounds = bounds;
        e.ownerName = "Other";
        return e;
    }

    // Prepared answers.
    std::optional<std::vector<WindowListEntry>> list = std::vector<WindowListEntry>{};
    std::map<std::uint32_t, QImage> images; // ids without an image capture as missing

    // What was asked.
    int listReads = 0;
    std::vector<std::uint32_t> imageRequests;
};
