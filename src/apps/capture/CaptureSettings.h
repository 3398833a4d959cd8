// CaptureSettings: what the user's capture.conf says, parsed into a value with a line for every
// entry it could not use. Pure: never prints, never looks at the disk or the environment.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CaptureSettings {
    /// Where a capture goes when --out does not say: an absolute folder; absent means the
    /// pictures folder.
    std::optional<std::string> saveFolder;
    /// The name of that file: a pattern of literal text and the fields %Y %m %d %H %M %S, ending
    /// in ".png"; absent means the dated default name.
    std::optional<std::string> fileName;
    /// A finished capture is also put on the clipboard.
    bool copy = false;
    /// A desktop notification after a capture.
    bool notify = true;
    /// The text-recognition models as written (checked against the installed ones where they are
    /// used, which is on the disk); empty means the default.
    std::string ocrLanguages;
    /// "<file>:<line>: " of that entry, for the line that says it was not taken.
    std::string ocrLanguagesWhere;

    bool operator==(const CaptureSettings&) const = default;
};

namespace CaptureSettingsText {

struct Parsed {
    CaptureSettings settings;
    /// One line each (no line feed), naming the file and the line: an unknown key, a line that is
    /// no key=value, a bad value. The entry is ignored; a bad value leaves its key's default.
    std::vector<std::string> problems;
};

/// Parses text, lines "key=value" (spaces around key and value ignored; blank lines and lines
/// starting with '#' skipped; a later line overrides an earlier one). file names the file in
/// the problems; home is what a leading "~" in save-folder stands for (empty: none).
Parsed parse(std::string_view text, const std::string& file, const std::string& home);

/// The file name of a file-name pattern at time: each field replaced by the time's digits
/// (%Y four, the others two).
std::string fileName(const std::string& pattern, const std::tm& time);

} // namespace CaptureSettingsText
