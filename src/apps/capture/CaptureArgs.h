// CaptureArgs: the command line of mirrowen-capture, parsed into a value. Pure: never prints,
// never looks at the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct CaptureOptions {
    /// Where the capture goes; absent means a dated file in the pictures folder.
    std::optional<std::string> out;
    /// Passed to the overlay: region, window or screen.
    std::string mode = "region";
    /// Seconds to wait before the monitors are photographed, 0 to 60.
    double delay = 0;
    /// Pins the clipboard's image instead of capturing.
    bool pinClipboard = false;
    /// Return puts the selection's text on the clipboard (and standard output) instead of
    /// writing the image.
    bool ocr = false;

    bool operator==(const CaptureOptions&) const = default;
};

namespace CaptureArgs {

struct Run {
    CaptureOptions options;
    bool operator==(const Run&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
struct Usage {
    bool operator==(const Usage&) const = default;
};

} // namespace CaptureArgs

using CaptureArgsResult = std::variant<CaptureArgs::Run, CaptureArgs::Error, CaptureArgs::Usage>;

namespace CaptureArgs {

/// What --help prints, ending with a line feed.
extern const std::string_view usageText;

/// Parses the arguments after the program path. Options take their value inline (--out=a.png)
/// or as the next argument; a later one overrides an earlier one.
CaptureArgsResult parse(const std::vector<std::string>& arguments);

} // namespace CaptureArgs
