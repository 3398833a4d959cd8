// MutterDisplayConfig: GetCurrentState's reply is read only as far as its last argument, the
// properties, whose layout-mode is 1 (logical) or 2 (physical); everything before it is skipped
// by its signature.
#include "wlclient/MutterDisplayConfig.h"

#include "wlclient/SessionBus.h"

#include <algorithm>
#include <cstring>
#include <systemd/sd-bus.h>

namespace MutterDisplayConfig {
namespace {

/// GetCurrentState's arguments before the properties: serial, monitors, logical monitors.
constexpr const char* beforeProperties = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})";

/// mutter's MetaLogicalMonitorLayoutMode.
constexpr std::uint32_t logicalValue = 1;
constexpr std::uint32_t physicalValue = 2;

std::optional<LayoutMode> layoutModeOf(sd_bus_message* reply)
{
    if (sd_bus_message_skip(reply, beforeProperties) < 0 ||
        sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
        return std::nullopt;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        char type = 0;
        if (sd_bus_message_read(reply, "s", &key) < 0 ||
            sd_bus_message_peek_type(reply, &type, &contents) < 0)
            return std::nullopt;
        if (key && std::strcmp(key, "layout-mode") == 0 && contents && std::strcmp(contents, "u") == 0) {
            std::uint32_t value = 0;
            if (sd_bus_message_read(reply, "v", "u", &value) < 0)
                return std::nullopt;
            if (value == logicalValue)
                return LayoutMode::logical;
            if (value == physicalValue)
                return LayoutMode::physical;
            return std::nullopt;
        }
        if (sd_bus_message_skip(reply, "v") < 0 || sd_bus_message_exit_container(reply) < 0)
            return std::nullopt;
    }
    // Without the property mutter lays out physically (its default before the property existed).
    return LayoutMode::physical;
}

} // namespace

std::optional<LayoutMode> stated(std::chrono::milliseconds limit)
{
    const auto deadline = SessionBus::Clock::now() + limit;
    auto opened = SessionBus::open(limit);
    if (!std::holds_alternative<SessionBus::Bus>(opened))
        return std::nullopt;
    sd_bus* bus = std::get<SessionBus::Bus>(opened).get();
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, "org.gnome.Mutter.DisplayConfig",
                                       "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                                       "GetCurrentState") < 0)
        return std::nullopt;
    const SessionBus::Message call(raw);
    // Never start a service just to ask: only a running mutter counts.
    if (sd_bus_message_set_auto_start(call.get(), 0) < 0)
        return std::nullopt;
    SessionBus::Message reply;
    SessionBus::Slot pending;
    if (SessionBus::callAsync(bus, call.get(), pending, reply,
                              std::chrono::microseconds(SessionBus::microsecondsLeft(deadline))) < 0)
        return std::nullopt;
    SessionBus::processUntil(bus, deadline, [&] { return bool(reply); });
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr))
        return std::nullopt;
    return layoutModeOf(reply.get());
}

LayoutMode shown(const std::vector<WaylandScreen::Output>& outputs)
{
    for (const WaylandScreen::Output& output : outputs)
        if (output.scale > 1 && output.device && output.device->width == output.width &&
            output.device->height == output.height)
            return LayoutMode::physical;
    return LayoutMode::logical;
}

LayoutMode of(const std::vector<WaylandScreen::Output>& outputs, std::chrono::milliseconds limit)
{
    // At scale 1 everywhere both modes lay out alike: nothing to ask.
    if (std::all_of(outputs.begin(), outputs.end(),
                    [](const WaylandScreen::Output& o) { return o.scale <= 1; }))
        return LayoutMode::logical;
    if (const std::optional<LayoutMode> mode = stated(limit))
        return *mode;
    return shown(outputs);
}

} // namespace MutterDisplayConfig
