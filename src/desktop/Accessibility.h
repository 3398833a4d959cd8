// Accessibility: the seam between control highlights and the desktop's accessibility service.
// Declares only; the real service is spoken to in AtspiAccessibility, tests script this.
#pragma once

#include "core/Geometry.h"

#include <optional>
#include <string>

/// The user-interface element under a point as the service describes it. An attribute the
/// service did not deliver, or delivered malformed, is absent.
struct AccessibleElement {
    std::optional<Point> position; ///< top-left corner, canvas coordinates (points)
    std::optional<Size> size;      ///< points
    std::optional<std::string> title;
    std::optional<std::string> role;

    bool operator==(const AccessibleElement&) const = default;
};

/// What asking the desktop to switch its accessibility service on came to.
enum class TrustRequest {
    /// The switch is on now (the desktop remembers it); programs started from now on describe
    /// their controls, those already running usually not.
    switchedOn,
    /// Nobody could be asked (no session bus, no switch on it), or the switch refused.
    unavailable,
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    /// The service answers and is switched on: the permission that control highlights need.
    virtual bool isTrusted() = 0;
    /// Asks the desktop to switch the service on (it remembers the choice).
    virtual TrustRequest requestTrust() = 0;
    /// The deepest element under p (canvas coordinates) in another process's window; none when
    /// there is none, the service is off, or it does not answer in time.
    virtual std::optional<AccessibleElement> elementAt(Point p) = 0;
    /// Opens the desktop's accessibility settings for `url` (the settings page's address) when
    /// the desktop has a way to; otherwise does nothing.
    virtual void openSettings(const std::string& url) = 0;
};
