// Entry: the program's entry point: parse, choose the mode, load the frozen images, and
// turn every outcome into an exit code. Owns the standard-error logger. Draws nothing.
#pragma once

#include "shot/Args.h"
#include "shot/CanvasModel.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// Writes "MirrowenShot: " + message + line feed to standard error in one write.
void shotStderr(std::string_view message);

namespace Entry {

/// Runs the program for the arguments after the program path; returns the exit code.
int main(const std::vector<std::string>& arguments);

/// Every frozen image in command-line order, or the message for the first that fails.
std::variant<std::vector<Shot>, std::string> loadShots(const std::vector<ShotArg>& shots);

} // namespace Entry
