// ScreenshotPermission: Lookup("screenshot", "screenshot") answers the apps' entries and a data
// value; an app absent from the entries, or a table without the entry (a NotFound error), has
// not been asked yet.
#include "wlclient/ScreenshotPermission.h"

#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>

namespace ScreenshotPermission {
namespace {

constexpr const char* storeService = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* storePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* table = "screenshot";

/// The permissions stored for the app "", from a{sas}; nothing when it has none.
std::optional<std::string> firstPermissionOfUnsandboxed(sd_bus_message* reply)
{
    if (sd_bus_message_enter_container(reply, 'a', "{sas}") < 0)
        return std::nullopt;
    while (sd_bus_message_enter_container(reply, 'e', "sas") > 0) {
        const char* app = nullptr;
        if (sd_bus_message_read(reply, "s", &app) < 0)
            return std::nullopt;
        if (app && *app == '\0') {
            if (sd_bus_message_enter_container(reply, 'a', "s") < 0)
                return std::nullopt;
            const char* permission = nullptr;
            if (sd_bus_message_read(reply, "s", &permission) <= 0 || !permission)
                return std::string();
            return std::string(permission);
        }
        if (sd_bus_message_skip(reply, "as") < 0 || sd_bus_message_exit_container(reply) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Stored lookup(sd_bus* bus, SessionBus::Clock::time_point deadline)
{
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, storeService, storePath, storeService, "Lookup") < 0)
        return Stored::unknown;
    const SessionBus::Message call(raw);
    if (sd_bus_message_append(call.get(), "ss", table, table) < 0)
        return Stored::unknown;
    SessionBus::Message reply;
    SessionBus::Slot pending;
    if (SessionBus::callAsync(bus, call.get(), pending, reply,
                              std::chrono::microseconds(SessionBus::microsecondsLeft(deadline))) < 0)
        return Stored::unknown;
    SessionBus::processUntil(bus, deadline, [&] { return bool(reply); });
    if (!reply)
        return Stored::unknown;
    if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply.get());
        return error && error->name && std::strcmp(error->name, "org.freedesktop.portal.Error.NotFound") == 0
                   ? Stored::unasked
                   : Stored::unknown;
    }
    const std::optional<std::string> permission = firstPermissionOfUnsandboxed(reply.get());
    if (!permission)
        return Stored::unasked;
    if (*permission == "yes")
        return Stored::granted;
    if (*permission == "no")
        return Stored::refused;
    return Stored::unasked;
}

std::string allowCommand()
{
    return std::string("gdbus call --session --dest ") + storeService + " --object-path " + storePath +
           " --method " + storeService + ".SetPermission screenshot true screenshot '' \"['yes']\"";
}

std::string refusedLine()
{
    return "截图被拒绝了：GNOME 记下了你在“允许截图？”对话框里的“拒绝”。要重新允许，运行 " + allowCommand() +
           "（GNOME 设置的“应用程序”里只列沙盒应用，没有本程序这一项）";
}

} // namespace ScreenshotPermission
