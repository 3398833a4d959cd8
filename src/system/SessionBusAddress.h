// SessionBusAddress: keeps the session bus libraries (libdbus through Qt's accessibility bridge,
// its platform theme and input methods) from starting a bus of their own where the session has
// none. libdbus's last resort for an unset DBUS_SESSION_BUS_ADDRESS is to autolaunch one through
// dbus-launch, a daemon that outlives the program and leaves a dbus-1 folder in the runtime folder.
#pragma once

#include <string_view>

namespace SessionBusAddress {

/// The address set where the session has no bus: a transport no library knows, so every
/// connection fails at once and none is autolaunched.
inline constexpr std::string_view disabled = "disabled:";

/// Call first thing in main, before any library looks for the bus. Where DBUS_SESSION_BUS_ADDRESS
/// is unset or empty and no bus of this user listens at $XDG_RUNTIME_DIR/bus (which libdbus and
/// sd-bus find by themselves), sets it to `disabled` for this process. True when the session has
/// a bus to try.
bool keepFromAutolaunching();

/// True when `entry`, a NAME=value string of the environment, is the address set above. Programs
/// we start do not inherit it: they judge the session for themselves.
bool isDisabledEntry(std::string_view entry);

} // namespace SessionBusAddress
