// SettingsFile: where capture.conf lives and its reading; the parsing is CaptureSettingsText's.
#pragma once

#include "apps/capture/CaptureSettings.h"

#include <string>

namespace SettingsFile {

/// $XDG_CONFIG_HOME/mirrowen/capture.conf, ~/.config standing in for a missing or relative
/// $XDG_CONFIG_HOME; empty when neither says where.
std::string path();

/// The settings of path(): the defaults without a problem when there is no file, the defaults
/// and one problem line when it cannot be read. Never waits on a pipe planted there.
CaptureSettingsText::Parsed load();

} // namespace SettingsFile
