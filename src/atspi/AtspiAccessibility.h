// AtspiAccessibility: the desktop accessibility service on Linux, AT-SPI 2 spoken over D-Bus with
// bounded synchronous calls. Never prints, and never waits past its deadlines for an application.
#pragma once

#include "desktop/Accessibility.h"
#include "desktop/WindowServer.h"

#include <cstdint>
#include <memory>
#include <unistd.h>

class AtspiAccessibility : public Accessibility {
public:
    /// Elements are looked up in the windows `windows` lists; those of process ownPid are skipped.
    explicit AtspiAccessibility(WindowServer& windows, std::int32_t ownPid = getpid());
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    /// The accessibility bus answers and the session bus reports org.a11y.Status IsEnabled.
    bool isTrusted() override;
    /// Sets org.a11y.Status IsEnabled on the session bus: switchedOn once the launcher accepted it.
    TrustRequest requestTrust() override;
    std::optional<AccessibleElement> elementAt(Point p) override;
    /// Starts `gnome-control-center universal-access` when it is installed; `url` is not used here.
    void openSettings(const std::string& url) override;

private:
    struct Links;
    WindowServer& windows;
    std::int32_t ownPid;
    std::unique_ptr<Links> links;
};
