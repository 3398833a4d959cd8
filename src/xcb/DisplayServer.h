// DisplayServer: whether an X display can be reached, asked before Qt is started on it (Qt aborts
// the process when it cannot connect). Talks to X only to ask.
#pragma once

#include <string>

namespace DisplayServer {

/// The X display to use: $DISPLAY, empty when unset.
std::string name();
/// An X server answers at name().
bool reachable();

} // namespace DisplayServer
