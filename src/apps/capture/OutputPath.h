// OutputPath: where a capture goes when the command line does not say: a dated file in the
// user's pictures folder, or the folder and name the settings give. Writes no image.
#pragma once

#include "apps/capture/CaptureSettings.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <variant>

namespace OutputPath {

/// The settings' save-folder, else the pictures folder of the XDG user directories (either
/// created when missing), and in it the settings' file-name at now, else the dated
/// "Mirrowen-截图-yyyyMMdd-HHmmss.png"; the reason in words when the folder is unusable.
/// The name is not reserved: the overlay takes it, or the first free numbered one beside it,
/// when it writes the file.
std::variant<std::filesystem::path, std::string> chosen(const CaptureSettings& settings, std::time_t now);

} // namespace OutputPath
