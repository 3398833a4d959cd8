// X11WindowServer: EWMH properties of the window manager's client list, requested all at once and
// then read, and frame images named through Composite. The only code here that speaks XCB.
#include "x11/X11WindowServer.h"

#include "desktop/ScreenCoordinates.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

// Every atom this file reads, in one place.
enum AtomName {
    ClientListStacking,
    ClientList,
    CurrentDesktop,
    WmDesktop,
    WmState,
    StateHidden,
    StateAbove,
    StateBelow,
    StateFullscreen,
    WindowType,
    TypeNormal,
    TypeDialog,
    TypeDesktop,
    TypeDock,
    TypeToolbar,
    TypeMenu,
    TypeUtility,
    TypeSplash,
    TypeDropdownMenu,
    TypePopupMenu,
    TypeTooltip,
    TypeNotification,
    FrameExtents,
    GtkFrameExtents,
    WmPid,
    WmName,
    Utf8String,
    SupportingWmCheck,
    AtomCount
};

constexpr std::array<const char*, AtomCount> atomNames{
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK",
};

// The window levels the overlay's stacking rules compare, one number per kind of window:
// ordinary windows 0, floating 3, dock 20, menus 101, tooltips and notifications above those,
// the desktop far below.
constexpr int normalLayer = 0;
constexpr int belowLayer = -1;
constexpr int desktopLayer = -2147483623;
constexpr int floatingLayer = 3;
constexpr int dockLayer = 20;
constexpr int fullscreenLayer = 24;
constexpr int menuLayer = 101;
constexpr int notificationLayer = 102;
constexpr int tooltipLayer = 103;

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                      std::uint32_t longs = 64)
{
    return xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, longs);
}

/// The 32-bit values of a property reply; empty when absent or of another format.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32 || r->type == XCB_ATOM_NONE)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

struct Text {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
};

/// The bytes of an 8-bit property; none when absent or of another format.
std::optional<Text> text(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 8 || r->type == XCB_ATOM_NONE)
        return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    return Text{r->type, std::string(data, static_cast<size_t>(xcb_get_property_value_length(r.get())))};
}

bool has(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

int layerOf(const std::array<xcb_atom_t, AtomCount>& atom, const std::vector<std::uint32_t>& types,
            const std::vector<std::uint32_t>& states)
{
    // The first type this file knows wins (the list is in order of preference); none is NORMAL.
    for (std::uint32_t type : types) {
        if (type == atom[TypeNormal] || type == atom[TypeDialog])
            break;
        if (type == atom[TypeDesktop])
            return desktopLayer;
        if (type == atom[TypeDock])
            return dockLayer;
        if (type == atom[TypeToolbar] || type == atom[TypeUtility] || type == atom[TypeSplash])
            return floatingLayer;
        if (type == atom[TypeMenu] || type == atom[TypeDropdownMenu] || type == atom[TypePopupMenu])
            return menuLayer;
        if (type == atom[TypeNotification])
            return notificationLayer;
        if (type == atom[TypeTooltip])
            return tooltipLayer;
    }
    if (has(states, atom[StateFullscreen]))
        return fullscreenLayer;
    if (has(states, atom[StateAbove]))
        return floatingLayer;
    if (has(states, atom[StateBelow]))
        return belowLayer;
    return normalLayer;
}

/// The root's child that holds `window` (its frame, or the window itself); none when it is gone.
std::optional<xcb_window_t> topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    for (;;) {
        auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
}

/// The clients in the server's own stacking order, bottom to top, as their frames lie among the
/// root's children: for window managers that keep _NET_CLIENT_LIST but leave the stacking list
/// out (xfwm4 sets it only after the first restacking).
std::vector<std::uint32_t> stackedByServer(xcb_connection_t* c, xcb_window_t root,
                                           const std::vector<std::uint32_t>& clients)
{
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree || clients.empty())
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<int, std::uint32_t>> placed;
    for (const std::uint32_t client : clients) {
        const std::optional<xcb_window_t> top = topLevelOf(c, root, client);
        if (!top)
            continue;
        const auto at = std::find(children, children + count, *top);
        if (at != children + count)
            placed.emplace_back(int(at - children), client);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> stacking;
    for (const auto& [position, client] : placed)
        stacking.push_back(client);
    return stacking;
}

} // namespace

struct X11WindowServer::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    int screen = 0;
    std::array<xcb_atom_t, AtomCount> atom{};
    bool composite = false;
    bool resource = false;
    bool shape = false;

    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

X11WindowServer::X11WindowServer(const std::string& display) : x(std::make_unique<Connection>())
{
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &x->screen);
    if (!c)
        return;
    x->c = c;
    if (xcb_connection_has_error(c))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < x->screen && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    x->root = screens.data->root;

    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
    for (size_t i = 0; i < AtomCount; ++i)
        cookies[i] =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(atomNames[i])), atomNames[i]);
    // Composite and X-Resource must be told our version before first use.
    const auto compositeVersion = xcb_composite_query_version(c, 0, 4);
    const auto shapeVersion = xcb_shape_query_version(c);
    const auto resourceVersion = xcb_res_query_version(c, 1, 2);
    for (size_t i = 0; i < AtomCount; ++i) {
        auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        x->atom[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    auto composite = reply(xcb_composite_query_version_reply(c, compositeVersion, nullptr));
    x->composite = composite && (composite->major_version > 0 || composite->minor_version >= 2);
    x->shape = reply(xcb_shape_query_version_reply(c, shapeVersion, nullptr)) != nullptr;
    auto resource = reply(xcb_res_query_version_reply(c, resourceVersion, nullptr));
    x->resource = resource && (resource->server_major > 1 || resource->server_minor >= 2);
}

X11WindowServer::~X11WindowServer() = default;

bool X11WindowServer::connected() const
{
    return x->c && !xcb_connection_has_error(x->c);
}

bool X11WindowServer::compositingManagerRunning()
{
    if (!connected())
        return false;
    // EWMH: a compositing manager owns the selection _NET_WM_CM_S<screen>.
    const std::string name = "_NET_WM_CM_S" + std::to_string(x->screen);
    auto atom = reply(xcb_intern_atom_reply(
        x->c, xcb_intern_atom(x->c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    auto owner =
        reply(xcb_get_selection_owner_reply(x->c, xcb_get_selection_owner(x->c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool X11WindowServer::redirectExistingWindows()
{
    if (!connected() || !x->composite)
        return false;
    auto tree = reply(xcb_query_tree_reply(x->c, xcb_query_tree(x->c, x->root), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_void_cookie_t> cookies;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        cookies.push_back(
            xcb_composite_redirect_window_checked(x->c, children[i], XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    // A window that closed in the meantime has nothing to keep; its error is read and dropped.
    for (const xcb_void_cookie_t cookie : cookies)
        reply(xcb_request_check(x->c, cookie));
    return true;
}

std::optional<std::vector<WindowListEntry>> X11WindowServer::windowList()
{
    if (!connected())
        return std::nullopt;
    xcb_connection_t* c = x->c;
    const auto& atom = x->atom;

    const auto stackingCookie = askProperty(c, x->root, atom[ClientListStacking], 1 << 16);
    const auto clientsCookie = askProperty(c, x->root, atom[ClientList], 1 << 16);
    const auto desktopCookie = askProperty(c, x->root, atom[CurrentDesktop]);
    std::vector<std::uint32_t> stacking = cardinals(c, stackingCookie);
    const std::vector<std::uint32_t> clients = cardinals(c, clientsCookie);
    if (stacking.empty())
        stacking = stackedByServer(c, x->root, clients);
    const std::vector<std::uint32_t> currentDesktop = cardinals(c, desktopCookie);

    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t desktop, state, type, extents, gtkExtents, pid, netName, wmName, wmClass;
    };
    // Every request first, then every reply: one round trip for the whole list.
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) { // bottom-to-top list, read from the top
        const xcb_window_t w = *it;
        pending.push_back({w, xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                           xcb_translate_coordinates(c, w, x->root, 0, 0), askProperty(c, w, atom[WmDesktop]),
                           askProperty(c, w, atom[WmState]), askProperty(c, w, atom[WindowType]),
                           askProperty(c, w, atom[FrameExtents]), askProperty(c, w, atom[GtkFrameExtents]),
                           askProperty(c, w, atom[WmPid]), askProperty(c, w, atom[WmName], 1024),
                           askProperty(c, w, XCB_ATOM_WM_NAME, 1024),
                           askProperty(c, w, XCB_ATOM_WM_CLASS, 1024)});
    }

    std::vector<WindowListEntry> entries;
    for (const Pending& p : pending) {
        auto attributes = reply(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        auto geometry = reply(xcb_get_geometry_reply(c, p.geometry, nullptr));
        auto origin = reply(xcb_translate_coordinates_reply(c, p.origin, nullptr));
        const auto desktop = cardinals(c, p.desktop);
        const auto states = cardinals(c, p.state);
        const auto types = cardinals(c, p.type);
        const auto extents = cardinals(c, p.extents);
        const auto gtkExtents = cardinals(c, p.gtkExtents);
        const auto pid = cardinals(c, p.pid);
        const auto netName = text(c, p.netName);
        const auto wmName = text(c, p.wmName);
        const auto wmClass = text(c, p.wmClass);

        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // 0xFFFFFFFF: on all desktops.
        if (!desktop.empty() && !currentDesktop.empty() && desktop[0] != currentDesktop[0] &&
            desktop[0] != 0xFFFFFFFFu)
            continue;
        if (has(states, atom[StateHidden]))
            continue;

        WindowListEntry e;
        e.number = p.window;
        e.layer = layerOf(atom, types, states);
        if (!pid.empty())
            e.ownerPID = static_cast<std::int32_t>(pid[0]);
        if (geometry && origin) {
            // Left, right, top, bottom: what the frame adds, less the client-side shadows.
            std::array<double, 4> grow{};
            for (size_t i = 0; i < 4; ++i)
                grow[i] = (extents.size() == 4 ? double(extents[i]) : 0) -
                          (gtkExtents.size() == 4 ? double(gtkExtents[i]) : 0);
            const auto [left, right, top, bottom] = grow;
            e.bounds = ScreenCoordinates::toCanvas({origin->dst_x - left, origin->dst_y - top,
                                                    geometry->width + left + right,
                                                    geometry->height + top + bottom});
        }
        if (netName && netName->type == atom[Utf8String])
            e.name = netName->bytes;
        else if (wmName && wmName->type == XCB_ATOM_STRING)
            e.name = QString::fromLatin1(wmName->bytes.data(), static_cast<qsizetype>(wmName->bytes.size()))
                         .toStdString();
        else if (wmName)
            e.name = wmName->bytes;
        if (wmClass) {
            // "instance\0class\0"
            const size_t split = wmClass->bytes.find('\0');
            if (split != std::string::npos) {
                std::string owner = wmClass->bytes.substr(split + 1);
                owner = owner.substr(0, owner.find('\0'));
                if (!owner.empty())
                    e.ownerName = owner;
            }
        }
        entries.push_back(std::move(e));
    }

    // Clients that do not set _NET_WM_PID (Xt, some Java): the server knows the pid of a local
    // client through X-Resource. Asked in one more round trip for those only.
    if (x->resource) {
        std::vector<std::pair<size_t, xcb_res_query_client_ids_cookie_t>> asked;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].ownerPID)
                continue;
            xcb_res_client_id_spec_t client{*entries[i].number, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            asked.push_back({i, xcb_res_query_client_ids(c, 1, &client)});
        }
        for (const auto& [i, cookie] : asked) {
            auto r = reply(xcb_res_query_client_ids_reply(c, cookie, nullptr));
            if (!r)
                continue;
            for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                // Only the local-client-pid kind was asked for, so every value is a pid.
                if (xcb_res_client_id_value_value_length(it.data) == 1) {
                    entries[i].ownerPID = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
                    break;
                }
            }
        }
    }
    return entries;
}

namespace {

/// A rectangle in device pixels.
struct DevicePixels {
    int x = 0, y = 0, width = 0, height = 0;

    bool contains(const DevicePixels& r) const
    {
        return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
    }
};

/// The name the running window manager gives itself (EWMH's check window), empty when none runs.
std::string windowManagerName(xcb_connection_t* c, xcb_window_t root,
                              const std::array<xcb_atom_t, AtomCount>& atom)
{
    const std::vector<std::uint32_t> check = cardinals(c, askProperty(c, root, atom[SupportingWmCheck]));
    if (check.empty())
        return {};
    const std::optional<Text> name = text(c, askProperty(c, check[0], atom[WmName], 256));
    return name ? name->bytes : std::string();
}

/// Makes the top corners that a compositor's mask rounds off transparent, with the pixels along
/// the curve that the mask blended: what lay below shows there, as it did on screen. The radius
/// is read from the pixmap: the black run along the top row, and the pixels the curve blends.
void clearMaskedCorners(QImage& image)
{
    if (image.width() < 2 || image.height() < 2)
        return;
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const auto black = [&](int x, int y) { return (image.pixel(x, y) & 0x00ffffffu) == 0; };
    constexpr int largestRadius = 24;
    for (const bool left : {true, false}) {
        int run = 0;
        while (run < std::min(largestRadius, image.width() / 2) &&
               black(left ? run : image.width() - 1 - run, 0))
            ++run;
        if (run == 0)
            continue;
        const double radius = run + 3;
        for (int y = 0; y < std::min(int(radius) + 1, image.height()); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int i = 0; i <= int(radius); ++i) {
                // Distance of the pixel's centre from the centre of the corner's circle.
                const double dx = radius - (i + 0.5), dy = radius - (y + 0.5);
                if (std::hypot(dx, dy) > radius - 2.5)
                    row[left ? i : image.width() - 1 - i] = 0;
            }
        }
    }
}

} // namespace

std::optional<QImage> X11WindowServer::windowImage(std::uint32_t id)
{
    if (!connected() || !x->composite)
        return std::nullopt;
    xcb_connection_t* c = x->c;
    const auto& atom = x->atom;

    // Where the client is and what the user sees of it: the frame's extents added, the shadow
    // margin a client-side-decorated window draws around itself taken off, as the window list
    // gives its bounds.
    const auto clientGeometryCookie = xcb_get_geometry(c, id);
    const auto clientOriginCookie = xcb_translate_coordinates(c, id, x->root, 0, 0);
    const auto extentsCookie = askProperty(c, id, atom[FrameExtents]);
    const auto gtkExtentsCookie = askProperty(c, id, atom[GtkFrameExtents]);
    auto clientGeometry = reply(xcb_get_geometry_reply(c, clientGeometryCookie, nullptr));
    auto clientOrigin = reply(xcb_translate_coordinates_reply(c, clientOriginCookie, nullptr));
    const auto extents = cardinals(c, extentsCookie);
    const auto gtkExtents = cardinals(c, gtkExtentsCookie);
    if (!clientGeometry || !clientOrigin)
        return std::nullopt;
    const DevicePixels client{clientOrigin->dst_x, clientOrigin->dst_y, clientGeometry->width,
                              clientGeometry->height};
    std::array<int, 4> grow{}; // left, right, top, bottom
    for (size_t i = 0; i < 4; ++i)
        grow[i] =
            (extents.size() == 4 ? int(extents[i]) : 0) - (gtkExtents.size() == 4 ? int(gtkExtents[i]) : 0);
    const DevicePixels visible{client.x - grow[0], client.y - grow[2], client.width + grow[0] + grow[1],
                               client.height + grow[2] + grow[3]};
    if (visible.width <= 0 || visible.height <= 0)
        return std::nullopt;

    // The frame is the root's child that holds the client; the client itself cannot be named.
    const std::optional<xcb_window_t> topLevel = topLevelOf(c, x->root, id);
    if (!topLevel)
        return std::nullopt;
    const xcb_window_t frame = *topLevel;
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return std::nullopt;
    // The frame's pixmap begins at the outer corner of its border. It may be larger than what
    // the user sees (mutter's invisible resize borders, a client's own shadow): only the visible
    // part is read, pixel for pixel; a visible part the pixmap does not hold is no image.
    const int border = geometry->border_width;
    const DevicePixels pixmapArea{geometry->x, geometry->y, geometry->width + 2 * border,
                                  geometry->height + 2 * border};
    if (!pixmapArea.contains(visible))
        return std::nullopt;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    auto error = reply(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
    if (error) // not redirected, or unmapped meanwhile
        return std::nullopt;
    auto image = reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, std::int16_t(visible.x - pixmapArea.x),
                      std::int16_t(visible.y - pixmapArea.y), std::uint16_t(visible.width),
                      std::uint16_t(visible.height), ~0u),
        nullptr));
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    if (!image)
        return std::nullopt;

    // 24- and 32-bit visuals, 32 bits per pixel, least significant byte first: Qt's (A)RGB32.
    const xcb_setup_t* setup = xcb_get_setup(c);
    int bitsPerPixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == image->depth)
            bitsPerPixel = it.data->bits_per_pixel;
    if ((image->depth != 24 && image->depth != 32) || bitsPerPixel != 32 ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return std::nullopt;
    const int w = visible.width, h = visible.height;
    const size_t stride = static_cast<size_t>(w) * 4;
    if (static_cast<size_t>(xcb_get_image_data_length(image.get())) < stride * static_cast<size_t>(h))
        return std::nullopt;

    // KWin paints the decorations in its compositor, not into the frame: there the frame's
    // pixmap holds the client only, and the rest is left transparent for the pixels below it.
    const bool decorated = grow != std::array<int, 4>{};
    const std::string manager = decorated ? windowManagerName(c, x->root, atom) : std::string();
    const bool decorationsOutside = manager == "KWin";
    // mutter rounds its frames' top corners with a mask of its own while compositing; the pixmap
    // holds black there, blended into the frame along the curve.
    const bool maskedCorners = manager.starts_with("Mutter") || manager == "GNOME Shell";
    const bool opaque = image->depth == 24 && !decorationsOutside;
    QImage result(w, h, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int y = 0; y < h; ++y)
        std::memcpy(result.scanLine(y), data + stride * static_cast<size_t>(y), stride);
    if (image->depth == 24 && !opaque) {
        // The pixmap's unused top byte is no alpha.
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(result.scanLine(y));
            for (int i = 0; i < w; ++i)
                row[i] |= 0xff000000u;
        }
    }
    // A frame with a shape (mutter's rounded corners) has no pixels outside it: the screen
    // showed what lay below.
    if (x->shape) {
        auto extents = reply(xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, frame), nullptr));
        auto shape = extents && extents->bounding_shaped
                         ? reply(xcb_shape_get_rectangles_reply(
                               c, xcb_shape_get_rectangles(c, frame, XCB_SHAPE_SK_BOUNDING), nullptr))
                         : Reply<xcb_shape_get_rectangles_reply_t>(nullptr, &std::free);
        if (shape) {
            QImage inside(w, h, QImage::Format_ARGB32_Premultiplied);
            inside.fill(Qt::transparent);
            // The rectangles lie in the frame's coordinates, inside its border.
            const int dx = pixmapArea.x + border - visible.x, dy = pixmapArea.y + border - visible.y;
            const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(shape.get());
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++i) {
                const QRect area = QRect(rectangles[i].x + dx, rectangles[i].y + dy, rectangles[i].width,
                                         rectangles[i].height)
                                       .intersected(QRect(0, 0, w, h));
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    auto* row = reinterpret_cast<std::uint32_t*>(inside.scanLine(y));
                    std::fill(row + area.left(), row + area.right() + 1, 0xffffffffu);
                }
            }
            if (result.format() != QImage::Format_ARGB32_Premultiplied)
                result = result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(result.scanLine(y));
                const auto* keep = reinterpret_cast<const std::uint32_t*>(inside.constScanLine(y));
                for (int i = 0; i < w; ++i)
                    row[i] &= keep[i];
            }
        }
    }
    if (maskedCorners)
        clearMaskedCorners(result);
    if (decorationsOutside) {
        const int left = client.x - visible.x, top = client.y - visible.y;
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(result.scanLine(y));
            const bool clientRow = y >= top && y < top + client.height;
            for (int i = 0; i < w; ++i)
                if (!clientRow || i < left || i >= left + client.width)
                    row[i] = 0;
        }
    }
    return result;
}
