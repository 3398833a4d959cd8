// ClipboardImages: which of the types a clipboard offers holds its image, and the image as Qt's
// clipboard gives it. Never decodes; the reader of the bytes judges them.
#pragma once

#include "desktop/Desktop.h"

#include <optional>
#include <string>
#include <vector>

namespace ClipboardImages {

/// image/png when offered (its bytes go to a pin's copy and save as they are); otherwise the
/// first image/ type offered; nothing when no type is an image.
std::optional<std::string> chosenType(const std::vector<std::string>& offered);

/// The clipboard's image through Qt's clipboard, where Qt can read the clipboard without a
/// window of its own (X11); nothing without an image type. Needs the application object.
std::optional<Desktop::ClipboardImage> fromQt();

} // namespace ClipboardImages
