// Monitors: RandR requests sent together and their replies read in order; the order rules are
// those of Qt's xcb platform, so that a screen list and ours agree monitor for monitor.
#include "xcb/Monitors.h"

#include "core/TrimmedText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace Monitors {
namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom)
{
    const auto name = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!name)
        return {};
    return std::string(xcb_get_atom_name_name(name.get()),
                       std::size_t(xcb_get_atom_name_name_length(name.get())));
}

std::string resourceText(xcb_connection_t* c, xcb_window_t root)
{
    std::string text;
    std::uint32_t offset = 0;
    for (;;) {
        const auto property = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, offset / 4, 8192),
            nullptr));
        if (!property || property->format != 8 || property->type != XCB_ATOM_STRING)
            return text;
        const int length = xcb_get_property_value_length(property.get());
        text.append(static_cast<const char*>(xcb_get_property_value(property.get())), std::size_t(length));
        offset += std::uint32_t(length);
        if (property->bytes_after == 0 || length == 0)
            return text;
    }
}

bool randrAtLeast(xcb_connection_t* c, std::uint32_t major, std::uint32_t minor)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present)
        return false;
    const auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return version && (version->major_version > major ||
                       (version->major_version == major && version->minor_version >= minor));
}

/// The physical size Qt assumes for a monitor RandR reports none for: the root's density over
/// the monitor's pixels where one CRTC shows exactly the monitor, else the root's whole size.
void assumePhysicalSize(Monitor& monitor, bool singleCrtc, const xcb_screen_t& screen)
{
    if (monitor.widthMM > 0 && monitor.heightMM > 0)
        return;
    if (singleCrtc && screen.width_in_millimeters > 0 && screen.height_in_millimeters > 0) {
        const double dpiX = 25.4 * screen.width_in_pixels / screen.width_in_millimeters;
        const double dpiY = 25.4 * screen.height_in_pixels / screen.height_in_millimeters;
        monitor.widthMM = int(25.4 * monitor.width / dpiX);
        monitor.heightMM = int(25.4 * monitor.height / dpiY);
        if (monitor.widthMM > 0 && monitor.heightMM > 0)
            return;
    }
    monitor.widthMM = screen.width_in_millimeters;
    monitor.heightMM = screen.height_in_millimeters;
}

/// RandR 1.5's active monitors, primaries moved to the front. A monitor is primary when the
/// server says so or when it shows the primary output.
std::vector<Monitor> fromMonitors(xcb_connection_t* c, const xcb_screen_t& screen)
{
    std::vector<Monitor> monitors;
    const xcb_window_t root = screen.root;
    const auto listed = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!listed)
        return monitors;
    const auto primaryOutput =
        reply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        xcb_randr_monitor_info_t& info = *it.data;
        Monitor monitor{atomName(c, info.name),
                        info.x,
                        info.y,
                        info.width,
                        info.height,
                        int(info.width_in_millimeters),
                        int(info.height_in_millimeters),
                        info.primary != 0};
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(&info);
        std::vector<xcb_randr_crtc_t> crtcs;
        for (int i = 0; i < xcb_randr_monitor_info_outputs_length(&info); ++i) {
            const auto output = reply(xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, outputs[i], listed->timestamp), nullptr));
            if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE)
                continue;
            crtcs.push_back(output->crtc);
            monitor.primary = monitor.primary || (primaryOutput && primaryOutput->output == outputs[i]);
        }
        bool singleCrtc = false;
        if (crtcs.size() == 1) {
            const auto crtc = reply(xcb_randr_get_crtc_info_reply(
                c, xcb_randr_get_crtc_info(c, crtcs[0], listed->timestamp), nullptr));
            singleCrtc = crtc && crtc->x == monitor.x && crtc->y == monitor.y &&
                         crtc->width == monitor.width && crtc->height == monitor.height;
        }
        if (monitor.width <= 0 || monitor.height <= 0) {
            monitor.x = monitor.y = 0;
            monitor.width = screen.width_in_pixels;
            monitor.height = screen.height_in_pixels;
        }
        assumePhysicalSize(monitor, singleCrtc, screen);
        if (monitor.primary)
            monitors.insert(monitors.begin(), std::move(monitor));
        else
            monitors.push_back(std::move(monitor));
    }
    return monitors;
}

/// Exactly one primary, at the front: the last one the server flagged, else the first.
void settlePrimary(std::vector<Monitor>& monitors)
{
    for (Monitor& monitor : monitors)
        monitor.primary = false;
    if (!monitors.empty())
        monitors.front().primary = true;
}

/// RandR 1.2's connected outputs that drive a CRTC; the primary output (else the first) first.
std::vector<Monitor> fromOutputs(xcb_connection_t* c, const xcb_screen_t& screen)
{
    const xcb_window_t root = screen.root;
    std::vector<Monitor> monitors;
    auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources)
        return monitors;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_timestamp_t timestamp = resources->config_timestamp;
    const auto primary =
        reply(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    bool primaryFound = false;
    for (int i = 0; i < count; ++i) {
        const auto output = reply(
            xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], timestamp), nullptr));
        if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE)
            continue;
        const auto crtc = reply(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, output->crtc, timestamp), nullptr));
        if (!crtc)
            continue;
        Monitor monitor{
            std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                        std::size_t(xcb_randr_get_output_info_name_length(output.get()))),
            crtc->x,
            crtc->y,
            crtc->width,
            crtc->height,
            int(output->mm_width),
            int(output->mm_height),
            false};
        if (crtc->rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270))
            std::swap(monitor.widthMM, monitor.heightMM);
        assumePhysicalSize(monitor, true, screen);
        // The first output, or the primary one once it comes, leads.
        const bool leads = monitors.empty() || (!primaryFound && primary && outputs[i] == primary->output);
        if (leads) {
            primaryFound = primary && outputs[i] == primary->output;
            monitors.insert(monitors.begin(), std::move(monitor));
        } else {
            monitors.push_back(std::move(monitor));
        }
    }
    return monitors;
}

} // namespace

std::optional<int> xftDpi(std::string_view resources)
{
    constexpr std::string_view key = "Xft.dpi:\t";
    std::optional<int> dpi;
    while (!resources.empty()) {
        const std::size_t end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        if (!line.starts_with(key))
            continue;
        const std::string_view value = trimmedText(line.substr(key.size()));
        int whole = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), whole);
        if (error == std::errc() && rest == value.data() + value.size()) {
            dpi = whole;
            continue;
        }
        double fractional = 0;
        const auto [fractionEnd, fractionError] =
            std::from_chars(value.data(), value.data() + value.size(), fractional);
        if (fractionError == std::errc() && fractionEnd == value.data() + value.size() &&
            std::isfinite(fractional))
            dpi = int(std::lround(fractional));
    }
    return dpi;
}

Screen read(xcb_connection_t* c, int screenNumber, const std::string& displayName)
{
    Screen result;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    if (!screen)
        return result;
    result.rootWidth = screen->width_in_pixels;
    result.rootHeight = screen->height_in_pixels;
    result.xftDpi = xftDpi(resourceText(c, screen->root));
    if (randrAtLeast(c, 1, 5))
        result.monitors = fromMonitors(c, *screen);
    else if (randrAtLeast(c, 1, 2))
        result.monitors = fromOutputs(c, *screen);
    settlePrimary(result.monitors);
    if (result.monitors.empty()) {
        // The display's name without its screen number, then ours.
        std::string name = displayName;
        if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > name.rfind(':'))
            name.resize(dot);
        result.monitors.push_back({name + "." + std::to_string(screenNumber), 0, 0, result.rootWidth,
                                   result.rootHeight, screen->width_in_millimeters,
                                   screen->height_in_millimeters, true});
    }
    return result;
}

} // namespace Monitors
