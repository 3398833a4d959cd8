// OutputPath: where a capture goes when the command line does not say: a dated file in the
// user's pictures folder. Writes no image.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <variant>

namespace OutputPath {

/// The pictures folder of the XDG user directories (created when missing) and in it the dated
/// "Mirrowen-截图-yyyyMMdd-HHmmss.png" for now; the reason in words when the folder is unusable.
/// The name is not reserved: the overlay takes it, or the first free numbered one beside it,
/// when it writes the file.
std::variant<std::filesystem::path, std::string> inPictures(std::time_t now);

} // namespace OutputPath
