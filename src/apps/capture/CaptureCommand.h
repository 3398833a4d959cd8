// CaptureCommand: the program from start to exit code: photograph every monitor, run the
// overlay over the frozen images, clean up, report. Owns the "mirrowen-capture: " error line.
#pragma once

#include <string>
#include <vector>

namespace CaptureCommand {

/// The exit code of a capture refused because another one is on screen or in its delay.
inline constexpr int anotherCaptureRunning = 50;

/// Runs the program for the arguments after the program path; returns the exit code: the
/// overlay's own (0 with the output path printed, 10, 30, 40), 10 when stopped by a signal,
/// 30 with one line on standard error when the capture could not start, 50 with one line when
/// another capture is running.
int main(const std::vector<std::string>& arguments);

} // namespace CaptureCommand
