// SessionBusAddress: the address judged from the environment and the runtime folder.
#include "system/SessionBusAddress.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace SessionBusAddress {
namespace {

constexpr std::string_view variable = "DBUS_SESSION_BUS_ADDRESS";

/// A socket of this user at $XDG_RUNTIME_DIR/bus, where a user bus listens.
bool userBusListens()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return false;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

} // namespace

bool keepFromAutolaunching()
{
    if (const char* address = std::getenv(std::string(variable).c_str()); address && *address)
        return std::string_view(address) != disabled;
    if (userBusListens())
        return true;
    ::setenv(std::string(variable).c_str(), std::string(disabled).c_str(), 1);
    return false;
}

bool isDisabledEntry(std::string_view entry)
{
    return entry.size() == variable.size() + 1 + disabled.size() && entry.starts_with(variable) &&
           entry[variable.size()] == '=' && entry.ends_with(disabled);
}

} // namespace SessionBusAddress
