// MutterDisplayConfig: which of its two layout modes GNOME's compositor (mutter) runs in, as its
// display configuration (org.gnome.Mutter.DisplayConfig) states it, and the same told from the
// outputs alone where it does not answer. Plain C++ over sd-bus; changes no configuration.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <chrono>
#include <optional>
#include <vector>

namespace MutterDisplayConfig {

/// How a compositor's layout counts: in logical pixels (every wlroots compositor, KWin, mutter
/// with scaled framebuffers), or, mutter's default, in device pixels: an output at scale 2 then
/// spans its whole mode in the layout, while its windows are sized in halves of that.
enum class LayoutMode { logical, physical };

/// The layout-mode property of mutter's GetCurrentState, asked on the session bus within limit;
/// nothing when no mutter answers there (another compositor, a bus that refuses us).
std::optional<LayoutMode> stated(std::chrono::milliseconds limit);

/// The mode the outputs themselves show: physical when an output at a scale above 1 spans its
/// whole device size in the layout (a logical layout divides it by the scale), else logical.
LayoutMode shown(const std::vector<WaylandScreen::Output>& outputs);

/// What the compositor states when it does, else what its outputs show; logical without asking
/// when every output is at scale 1, where both modes lay out alike.
LayoutMode of(const std::vector<WaylandScreen::Output>& outputs, std::chrono::milliseconds limit);

} // namespace MutterDisplayConfig
