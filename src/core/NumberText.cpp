// NumberText: number formatting for messages, arguments and diagnostics.
#include "core/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace NumberText {
namespace {

std::string nonFinite(double value)
{
    if (std::isnan(value))
        return "nan";
    return value < 0 ? "-inf" : "inf";
}

} // namespace

std::string shortest(double value)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    const double magnitude = std::fabs(value);
    // Plain notation for everyday magnitudes, exponent notation for the extremes,
    // where plain digits would run to hundreds of characters.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (plain) {
        if (text.find('.') == std::string::npos)
            text += ".0";
    } else {
        const auto exponent = text.find('e');
        if (text.find('.') == std::string::npos)
            text.insert(exponent, ".0");
    }
    return text;
}

std::string shortest(const Rect& r)
{
    return "(" + shortest(r.x) + ", " + shortest(r.y) + ", " + shortest(r.width) + ", " + shortest(r.height) +
           ")";
}

std::string truncated(double value)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    const double whole = std::trunc(value);
    if (whole == 0)
        return "0"; // also for -0.5, which truncates to -0
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

double roundHalfAway(double value)
{
    return std::round(value);
}

} // namespace NumberText
