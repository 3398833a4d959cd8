// ClipboardPin: mirrowen-capture --pin-clipboard: starts MirrowenShot's clipboard pin detached
// and waits only until it shows or says why it cannot. Never reads the clipboard itself.
#pragma once

#include <string>

namespace ClipboardPin {

/// Pins the clipboard's image with the MirrowenShot at shotProgram: 0 once its window shows (it
/// lives on until closed), else 30 with one line on standard error (no image on the clipboard,
/// an image that cannot be read, no display).
int run(const std::string& shotProgram);

} // namespace ClipboardPin
