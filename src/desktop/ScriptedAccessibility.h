// ScriptedAccessibility: an accessibility service as a test scripts it: a permission switch that
// a request may turn on, and one element per point; records what was asked. Never talks to a real service.
#pragma once

#include "desktop/Accessibility.h"

#include <vector>

struct ScriptedAccessibility : Accessibility {
    bool isTrusted() override
    {
        ++trustChecks;
        return trusted;
    }
    /// Switching on makes the service trusted, as the desktop's switch does.
    TrustRequest requestTrust() override
    {
        ++trustRequests;
        if (switchable)
            trusted = true;
        return switchable ? TrustRequest::switchedOn : TrustRequest::unavailable;
    }
    std::optional<AccessibleElement> elementAt(Point p) override
    {
        lookups.push_back(p);
        return element;
    }
    void openSettings(const std::string& url) override { openedSettings.push_back(url); }

    // Prepared answers.
    bool trusted = false;
    /// requestTrust() switches the service on.
    bool switchable = false;
    std::optional<AccessibleElement> element;

    // What was asked.
    int trustChecks = 0;
    int trustRequests = 0;
    std::vector<Point> lookups;
    std::vector<std::string> openedSettings;
};
