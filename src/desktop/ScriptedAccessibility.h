// ScriptedAccessibility: an accessibility service as a test scripts it: a permission switch and
// one element per point; records what was asked. Never talks to a real service.
#pragma once

#include "desktop/Accessibility.h"

#include <vector>

struct ScriptedAccessibility : Accessibility {
    bool isTrusted() override
    {
        ++trustChecks;
        return trusted;
    }
    void requestTrust() override { ++trustRequests; }
    std::optional<AccessibleElement> elementAt(Point p) override
    {
        lookups.push_back(p);
        return element;
    }
    void openSettings(const std::string& url) override { openedSettings.push_back(url); }

    // Prepared answers.
    bool trusted = false;
    std::optional<AccessibleElement> element;

    // What was asked.
    int trustChecks = 0;
    int trustRequests = 0;
    std::vector<Point> lookups;
    std::vector<std::string> openedSettings;
};
