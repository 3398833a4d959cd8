// Entry: the program's entry point: parse, choose the mode, load the frozen images, and
// turn every outcome into an exit code. Owns the standard-error logger. Draws nothing.
#pragma once

#include "annotate/CanvasModel.h"
#include "annotate/Types.h"
#include "apps/shot/Args.h"
#include "overlay/Outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Entry {

/// Runs the program for the arguments after the program path; returns the exit code.
int main(const std::vector<std::string>& arguments);

/// Every frozen image in command-line order, or the message for the first that fails.
std::variant<std::vector<Shot>, std::string> loadShots(const std::vector<ShotArg>& shots);

/// The shots' files, in command-line order.
std::vector<std::string> shotPaths(const std::vector<ShotArg>& shots);

/// loadShots over images already loaded from shotPaths(shots) (nothing where one failed).
std::variant<std::vector<Shot>, std::string> judgeShots(const std::vector<ShotArg>& shots,
                                                        std::vector<std::optional<QImage>> images);

/// The highlight probe's three lines: the point and whether control highlights are permitted,
/// then the window and the control-level lookup under it. Numbers are truncated toward zero.
std::string probeText(Point p, bool axTrusted, const std::optional<Highlight>& window,
                      const std::optional<Highlight>& control);

} // namespace Entry
