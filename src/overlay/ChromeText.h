// ChromeText: the text of a capture's first frame made ready before its windows exist, so that
// the first frame already holds the hint, the loupe's readout and the size tag: the fonts loaded
// and the hint laid out while the overlay waits for the frozen pixels.
#pragma once

#include <optional>
#include <string>

namespace ChromeText {

/// The size the hint is measured and written at.
inline constexpr double hintSize = 13;

/// The hint shown at the bottom of the monitor under the pointer in a capture of mode (only
/// "region" has one); windowsKnown: whether the desktop tells where its windows are, so that a
/// click can pick one.
std::optional<std::string> hint(const std::string& mode, bool windowsKnown);

/// Loads the fonts once and lays out hint in the cache the first frame reads. Needs the
/// application object; the fonts are loaded once per process.
void prepare(const std::optional<std::string>& hint);

} // namespace ChromeText
