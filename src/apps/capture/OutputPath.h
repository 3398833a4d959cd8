// OutputPath: where a capture goes when the command line does not say: a dated file in the
// user's pictures folder that does not replace an earlier capture. Writes no image.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <variant>

namespace OutputPath {

/// name inside directory, or the first of name-2, name-3, … (before the extension) that no
/// file, directory or link takes yet: two captures within one second keep both.
std::filesystem::path unused(const std::filesystem::path& directory, const std::string& name);

/// The pictures folder of the XDG user directories (created when missing) and in it an unused
/// "Mirrowen-截图-yyyyMMdd-HHmmss.png" for now; the reason in words when the folder is unusable.
std::variant<std::filesystem::path, std::string> inPictures(std::time_t now);

} // namespace OutputPath
