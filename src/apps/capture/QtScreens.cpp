// QtScreens: Qt 6's high-DPI rules for X11, one function per rule. A screen's factor is the
// global factor (QT_SCALE_FACTOR) times its own: the factor QT_SCREEN_SCALE_FACTORS gives it as
// written, else its logical DPI over 96 (or its physical DPI, rounded, over 96), rounded by the
// policy and never below 1.
#include "apps/capture/QtScreens.h"

#include "core/TrimmedText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <strings.h>

namespace QtScreens {
namespace {

constexpr double baseDpi = 96;

/// The white space QString's number conversions skip around a number.
constexpr std::string_view whiteSpace = " \t\n\r\f\v";

/// A number as QString::toDouble reads it: surrounding white space allowed, nothing else.
std::optional<double> realNumber(std::string_view text)
{
    text = trimmedText(text, whiteSpace);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// An integer as qEnvironmentVariableIntValue reads it: decimal, 0x hexadecimal or 0 octal.
std::optional<int> integer(std::string_view text)
{
    const std::string value(trimmedText(text, whiteSpace));
    if (value.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(value.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return std::nullopt;
    return int(parsed);
}

bool fuzzyOne(double value)
{
    // qFuzzyCompare(value, 1.0)
    return std::abs(value - 1) * 1000000000000. <= std::min(std::abs(value), 1.0);
}

/// qRound of a positive or negative double.
int qtRound(double value)
{
    return value >= 0.0 ? int(value + 0.5) : int(value - double(int(value - 1)) + 0.5) + int(value - 1);
}

enum class Rounding { passThrough, round, ceil, floor, roundPreferFloor };

Rounding rounding(const Environment& environment)
{
    const std::optional<std::string> name = environment("QT_SCALE_FACTOR_ROUNDING_POLICY");
    if (!name)
        return Rounding::passThrough;
    const std::pair<const char*, Rounding> policies[] = {{"Round", Rounding::round},
                                                         {"Ceil", Rounding::ceil},
                                                         {"Floor", Rounding::floor},
                                                         {"RoundPreferFloor", Rounding::roundPreferFloor},
                                                         {"PassThrough", Rounding::passThrough}};
    for (const auto& [policy, value] : policies)
        if (strcasecmp(policy, name->c_str()) == 0)
            return value;
    return Rounding::passThrough;
}

double rounded(double factor, Rounding policy)
{
    switch (policy) {
    case Rounding::round:
        factor = qtRound(factor);
        break;
    case Rounding::ceil:
        factor = std::ceil(factor);
        break;
    case Rounding::floor:
        factor = std::floor(factor);
        break;
    case Rounding::roundPreferFloor:
        factor = factor - std::floor(factor) < 0.75 ? std::floor(factor) : std::ceil(factor);
        break;
    case Rounding::passThrough:
        break;
    }
    return std::max(factor, 1.0);
}

/// QT_SCREEN_SCALE_FACTORS: "1.5;2" in screen order, or "NAME=1.5;OTHER=2"; entries that are no
/// positive number are skipped (and take no place in the order).
struct ScreenFactor {
    std::optional<std::string> name;
    double factor = 1;
};

std::vector<ScreenFactor> screenFactors(std::string_view list)
{
    std::vector<ScreenFactor> factors;
    while (true) {
        const std::size_t semicolon = list.find(';');
        const std::string_view entry = list.substr(0, semicolon);
        const std::size_t equals = entry.rfind('=');
        const std::optional<double> factor =
            realNumber(equals == std::string_view::npos ? entry : entry.substr(equals + 1));
        if (factor && *factor > 0) {
            if (equals == std::string_view::npos)
                factors.push_back({std::nullopt, *factor});
            else
                factors.push_back({std::string(entry.substr(0, equals)), *factor});
        }
        if (semicolon == std::string_view::npos)
            return factors;
        list.remove_prefix(semicolon + 1);
    }
}

/// A monitor's physical DPI as Qt computes it from its pixels and millimetres.
double physicalDpi(const Monitors::Monitor& monitor)
{
    return (double(monitor.height) / monitor.heightMM + double(monitor.width) / monitor.widthMM) * 25.4 * 0.5;
}

} // namespace

std::optional<std::string> processEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::vector<ScreenGeometry> screens(const Monitors::Screen& screen, const Environment& environment)
{
    const auto variable = [&](const char* name) { return environment(name); };
    const std::optional<std::string> enable = variable("QT_ENABLE_HIGHDPI_SCALING");
    const std::optional<int> enableValue = enable ? integer(*enable) : std::nullopt;
    const bool platformDpi = enableValue.value_or(1) > 0;
    const std::optional<std::string> global = variable("QT_SCALE_FACTOR");
    const double globalFactor = (global ? realNumber(*global) : std::nullopt).value_or(1.0);
    const std::optional<std::string> physical = variable("QT_USE_PHYSICAL_DPI");
    const bool usePhysicalDpi = (physical ? integer(*physical) : std::nullopt).value_or(0) > 0;
    const std::optional<std::string> fontDpiText = variable("QT_FONT_DPI");
    const int fontDpi = (fontDpiText ? integer(*fontDpiText) : std::nullopt).value_or(0);
    const std::optional<std::string> listed = variable("QT_SCREEN_SCALE_FACTORS");
    const std::vector<ScreenFactor> factors = listed ? screenFactors(*listed) : std::vector<ScreenFactor>();
    const Rounding policy = rounding(environment);

    const std::vector<Monitors::Monitor>& monitors = screen.monitors;
    // The factor QT_SCREEN_SCALE_FACTORS sets for each screen, by place or by name, unrounded; a
    // later entry for the same screen wins. Qt looks these up only once one of them differs
    // from 1: "LEFT=1" alone leaves LEFT to its DPI.
    std::vector<std::optional<double>> setFactors(monitors.size());
    const bool anySet = std::any_of(factors.begin(), factors.end(),
                                    [](const ScreenFactor& f) { return !fuzzyOne(f.factor); });
    for (std::size_t i = 0; anySet && i < factors.size(); ++i) {
        const double factor = factors[i].factor;
        if (!factors[i].name) {
            if (i < monitors.size())
                setFactors[i] = factor;
            continue;
        }
        for (std::size_t m = 0; m < monitors.size(); ++m)
            if (monitors[m].name == *factors[i].name) {
                setFactors[m] = factor;
                break;
            }
    }

    const double logicalDpi =
        fontDpi > 0 ? fontDpi : (screen.xftDpi && *screen.xftDpi > 0 ? *screen.xftDpi : baseDpi);
    std::vector<double> subfactors;
    for (std::size_t m = 0; m < monitors.size(); ++m) {
        if (setFactors[m]) {
            subfactors.push_back(*setFactors[m]);
        } else if (platformDpi) {
            const double raw =
                usePhysicalDpi ? qtRound(physicalDpi(monitors[m])) / baseDpi : logicalDpi / baseDpi;
            subfactors.push_back(rounded(raw, policy));
        } else {
            subfactors.push_back(1);
        }
    }
    // Scaling is off altogether when no factor differs from 1.
    const bool active =
        !fuzzyOne(globalFactor) ||
        std::any_of(setFactors.begin(), setFactors.end(),
                    [](const std::optional<double>& f) { return f && !fuzzyOne(*f); }) ||
        std::any_of(subfactors.begin(), subfactors.end(), [](double f) { return !fuzzyOne(f); });

    std::vector<ScreenGeometry> result;
    for (std::size_t m = 0; m < monitors.size(); ++m) {
        const Monitors::Monitor& monitor = monitors[m];
        const double factor = active ? globalFactor * subfactors[m] : 1.0;
        const double inverse = 1.0 / factor;
        result.push_back({monitor.x, monitor.y, qtRound(monitor.width * inverse),
                          qtRound(monitor.height * inverse), factor, monitor.primary});
    }
    return result;
}

} // namespace QtScreens
