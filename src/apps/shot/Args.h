// Args: the command line of MirrowenShot, parsed into a value. Pure: never prints or exits.
#pragma once

#include "core/Geometry.h"
#include "overlay/OverlayArgs.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Args {

/// Parsing succeeded: the record is complete for the mode it selects.
struct Run {
    OverlayArgs args;
    bool operator==(const Run&) const = default;
};
/// Parsing failed with one of the documented messages.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
/// Help was asked for.
struct Usage {
    bool operator==(const Usage&) const = default;
};

} // namespace Args

using ArgsResult = std::variant<Args::Run, Args::Error, Args::Usage>;

namespace Args {

/// The six lines of the usage text, each ended by a line feed.
extern const std::string_view usageText;

/// Parses the arguments that follow the program path.
ArgsResult parse(const std::vector<std::string>& arguments);

/// "x,y,w,h" with positive width and height; empty pieces are skipped, pieces trimmed.
std::optional<Rect> parseRect(std::string_view text);
/// "x,y"; no range check.
std::optional<Point> parsePoint(std::string_view text);
/// One whole number in POSIX strtod syntax (C locale), nothing before or after it.
std::optional<double> parseNumber(std::string_view text);

} // namespace Args
