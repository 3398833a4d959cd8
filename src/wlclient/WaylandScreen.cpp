// WaylandScreen: the registry read once, xdg-output for the layout, and screencopy into a shared
// memory pool made from the frozen file itself, so that the compositor's copy is the only one.
// Every wait has a time limit: a compositor that stops answering fails the capture, never hangs it.
#include "wlclient/WaylandScreen.h"

#include "png/FrozenRaw.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <wlr-screencopy-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>

namespace WaylandScreen {
namespace {

/// How long the compositor may take to answer a request or to copy an output.
constexpr int answerLimitMs = 5000;
/// One wheel notch, in the axis units a compositor's own wheels send.
constexpr int notchAxis = 15;

std::uint32_t millisecondsNow()
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

/// A shared-memory buffer for the compositor to copy regions into, kept while the copies keep
/// their size and layout.
struct RegionBuffer {
    wl_buffer* buffer = nullptr;
    void* pixels = nullptr;
    std::size_t bytes = 0;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;

    ~RegionBuffer() { release(); }

    void release()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels)
            ::munmap(pixels, bytes);
        buffer = nullptr;
        pixels = nullptr;
    }

    /// Made anew only where the compositor offers another size or layout; false when it cannot be.
    bool fit(wl_shm* shm, std::uint32_t newFormat, std::uint32_t newWidth, std::uint32_t newHeight,
             std::uint32_t newStride)
    {
        if (buffer && newFormat == format && newWidth == width && newHeight == height && newStride == stride)
            return true;
        release();
        const std::size_t size = std::size_t(newStride) * newHeight;
        const int fd = ::memfd_create("mirrowen-region", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        if (size == 0 || size > std::size_t(INT_MAX) || ::ftruncate(fd, off_t(size)) != 0) {
            ::close(fd);
            return false;
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size));
        buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(newWidth), int32_t(newHeight), int32_t(newStride),
                                           newFormat);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        pixels = mapped;
        bytes = size;
        format = newFormat;
        width = newWidth;
        height = newHeight;
        stride = newStride;
        return true;
    }
};

/// One wl_output and what it told about itself.
struct OutputEntry {
    wl_output* output = nullptr;
    zxdg_output_v1* layout = nullptr;
    Output info;
    /// The current mode as the output's hardware has it, before its transform.
    std::optional<DeviceSize> mode;
    bool turned = false;
};

/// What the compositor said about one screencopy frame.
struct Frame {
    bool offered = false;
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    bool yInverted = false;
    bool ready = false;
    bool failed = false;
};

void outputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t transform)
{
    // A quarter turn (with or without a flip) swaps the mode's sides on screen.
    static_cast<OutputEntry*>(data)->turned = transform % 2 == 1;
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0 && width > 0 && height > 0)
        static_cast<OutputEntry*>(data)->mode = DeviceSize{width, height};
}
void ignoreDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, int32_t factor)
{
    static_cast<OutputEntry*>(data)->info.scale = std::max(1, int(factor));
}
void ignoreText(void*, wl_output*, const char*) {}

const wl_output_listener outputListener = {outputGeometry, outputMode, ignoreDone,
                                           outputScale,    ignoreText, ignoreText};

void layoutPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* entry = static_cast<OutputEntry*>(data);
    entry->info.x = x;
    entry->info.y = y;
}
void layoutSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* entry = static_cast<OutputEntry*>(data);
    entry->info.width = width;
    entry->info.height = height;
}
void layoutDone(void*, zxdg_output_v1*) {}
void layoutName(void* data, zxdg_output_v1*, const char* name)
{
    static_cast<OutputEntry*>(data)->info.name = name ? name : "";
}
void layoutDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener layoutListener = {layoutPosition, layoutSize, layoutDone, layoutName,
                                                layoutDescription};

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride)
{
    auto* frame = static_cast<Frame*>(data);
    *frame = Frame{true, format, width, height, stride, false, false, false};
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<Frame*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Frame*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<Frame*>(data)->failed = true;
}

const zwlr_screencopy_frame_v1_listener frameListener = {frameBuffer, frameFlags, frameReady, frameFailed};

/// Reads the whole of [offset, offset + size) of fd, or false.
bool readAt(int fd, std::uint8_t* into, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= std::size_t(got);
        offset += got;
    }
    return true;
}

bool writeAt(int fd, const std::uint8_t* from, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, from, size, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        from += put;
        size -= std::size_t(put);
        offset += put;
    }
    return true;
}

/// The copied rows as the frozen file wants them: top row first, every fourth byte 0xff (the
/// compositor leaves it undefined in XRGB8888). Rows are read and written back a band at a time.
bool settleRows(int fd, int width, int height, bool yInverted)
{
    const std::size_t rowBytes = std::size_t(width) * 4;
    const off_t start = FrozenRaw::headerBytes;
    const auto opaque = [&](std::uint8_t* row) {
        for (std::size_t i = 3; i < rowBytes; i += 4)
            row[i] = 0xff;
    };
    if (yInverted) {
        std::vector<std::uint8_t> top(rowBytes), bottom(rowBytes);
        for (int y = 0; y < height - 1 - y; ++y) {
            const off_t a = start + off_t(rowBytes) * y;
            const off_t b = start + off_t(rowBytes) * (height - 1 - y);
            if (!readAt(fd, top.data(), rowBytes, a) || !readAt(fd, bottom.data(), rowBytes, b))
                return false;
            opaque(top.data());
            opaque(bottom.data());
            if (!writeAt(fd, bottom.data(), rowBytes, a) || !writeAt(fd, top.data(), rowBytes, b))
                return false;
        }
        if (height % 2 == 1) {
            const off_t middle = start + off_t(rowBytes) * (height / 2);
            if (!readAt(fd, top.data(), rowBytes, middle))
                return false;
            opaque(top.data());
            return writeAt(fd, top.data(), rowBytes, middle);
        }
        return true;
    }
    const int bandRows = std::max(1, int((std::size_t(2) << 20) / rowBytes));
    std::vector<std::uint8_t> band(rowBytes * std::size_t(bandRows));
    for (int y = 0; y < height; y += bandRows) {
        const int rows = std::min(bandRows, height - y);
        const std::size_t bytes = rowBytes * std::size_t(rows);
        const off_t at = start + off_t(rowBytes) * y;
        if (!readAt(fd, band.data(), bytes, at))
            return false;
        for (int r = 0; r < rows; ++r)
            opaque(band.data() + rowBytes * std::size_t(r));
        if (!writeAt(fd, band.data(), bytes, at))
            return false;
    }
    return true;
}

} // namespace

struct Connection::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    zxdg_output_manager_v1* layouts = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    std::vector<std::unique_ptr<OutputEntry>> entries;
    std::vector<Output> outputs;
    /// The wl_output of each of outputs.
    std::vector<wl_output*> handles;
    /// Where copyRegion's copies land.
    RegionBuffer region;

    ~State()
    {
        region.release();
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointers)
            zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (seat)
            wl_seat_destroy(seat);
        for (const auto& entry : entries) {
            if (entry->layout)
                zxdg_output_v1_destroy(entry->layout);
            if (entry->output)
                wl_output_destroy(entry->output);
        }
        if (copier)
            zwlr_screencopy_manager_v1_destroy(copier);
        if (layouts)
            zxdg_output_manager_v1_destroy(layouts);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    /// Dispatches events until done() holds; false when the connection fails or the compositor
    /// stays silent for limitMs.
    bool dispatchUntil(const std::function<bool()>& done, int limitMs = answerLimitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0)
                    return false;
            if (done()) {
                wl_display_cancel_read(display);
                return true;
            }
            wl_display_flush(display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{wl_display_get_fd(display), POLLIN, 0};
            const int polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
            if (polled <= 0) {
                wl_display_cancel_read(display);
                if (polled < 0 && errno == EINTR)
                    continue;
                return false;
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                return false;
        }
        return true;
    }

    /// A round trip within the time limit.
    bool roundTrip(int limitMs = answerLimitMs)
    {
        bool answered = false;
        wl_callback* callback = wl_display_sync(display);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &listener, &answered);
        const bool ok = dispatchUntil([&] { return answered; }, limitMs);
        wl_callback_destroy(callback);
        return ok;
    }
};

namespace {

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* state = static_cast<Connection::State*>(data);
    const std::string_view kind(interface);
    if (kind == wl_output_interface.name) {
        auto entry = std::make_unique<OutputEntry>();
        entry->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 3)));
        wl_output_add_listener(entry->output, &outputListener, entry.get());
        state->entries.push_back(std::move(entry));
    } else if (kind == wl_shm_interface.name) {
        state->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (kind == zxdg_output_manager_v1_interface.name) {
        state->layouts = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
        state->copier = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (kind == wl_seat_interface.name && !state->seat) {
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
        state->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void withdraw(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {announce, withdraw};

} // namespace

bool reachable()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    wl_display_disconnect(display);
    return true;
}

std::variant<std::unique_ptr<Connection>, std::string> Connection::open()
{
    auto state = std::make_unique<State>();
    state->display = wl_display_connect(nullptr);
    if (!state->display)
        return std::string("连不上 Wayland 合成器");
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &registryListener, state.get());
    if (!state->roundTrip())
        return std::string("Wayland 合成器没有应答");
    if (!state->layouts)
        return std::string("Wayland 合成器不告诉显示器的布局（没有 xdg-output）");
    for (const auto& entry : state->entries) {
        entry->layout = zxdg_output_manager_v1_get_xdg_output(state->layouts, entry->output);
        zxdg_output_v1_add_listener(entry->layout, &layoutListener, entry.get());
    }
    if (!state->roundTrip())
        return std::string("Wayland 合成器没有应答");
    for (const auto& entry : state->entries)
        if (entry->info.width > 0 && entry->info.height > 0) {
            if (entry->mode)
                entry->info.device =
                    entry->turned ? DeviceSize{entry->mode->height, entry->mode->width} : *entry->mode;
            state->outputs.push_back(entry->info);
            state->handles.push_back(entry->output);
        }
    return std::unique_ptr<Connection>(new Connection(std::move(state)));
}

Connection::Connection(std::unique_ptr<State> state) : state(std::move(state)) {}

Connection::~Connection() = default;

const std::vector<Output>& Connection::outputs() const
{
    return state->outputs;
}

bool Connection::canCopy() const
{
    return state->copier && state->shm;
}

std::variant<Copied, std::string> Connection::copyInto(std::size_t index, int fd)
{
    if (!canCopy())
        return std::string("Wayland 合成器不让程序拷贝屏幕（没有 screencopy）");
    if (index >= state->outputs.size())
        return std::string("没有这个显示器");
    Frame frame;
    zwlr_screencopy_frame_v1* copy =
        zwlr_screencopy_manager_v1_capture_output(state->copier, 0, state->handles[index]);
    zwlr_screencopy_frame_v1_add_listener(copy, &frameListener, &frame);
    const auto release = [&](wl_buffer* buffer, wl_shm_pool* pool) {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pool)
            wl_shm_pool_destroy(pool);
        zwlr_screencopy_frame_v1_destroy(copy);
        wl_display_flush(state->display);
    };
    if (!state->dispatchUntil([&] { return frame.offered || frame.failed; }) || frame.failed) {
        release(nullptr, nullptr);
        return std::string("Wayland 合成器拒绝拷贝屏幕");
    }
    const int width = int(frame.width), height = int(frame.height);
    const std::string header = FrozenRaw::header(width, height);
    const bool usable = (frame.format == WL_SHM_FORMAT_XRGB8888 || frame.format == WL_SHM_FORMAT_ARGB8888) &&
                        frame.stride == frame.width * 4 && !header.empty();
    if (!usable) {
        release(nullptr, nullptr);
        return "不支持这台显示器的像素格式（格式 " + std::to_string(frame.format) + "，" +
               std::to_string(width) + " × " + std::to_string(height) + "，每行 " +
               std::to_string(frame.stride) + " 字节）";
    }
    const std::size_t size = FrozenRaw::headerBytes + std::size_t(frame.stride) * frame.height;
    if (!writeAt(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0) ||
        ::ftruncate(fd, off_t(size)) != 0) {
        const std::string reason = std::strerror(errno);
        release(nullptr, nullptr);
        return "写不了冻结图（" + reason + "）";
    }
    wl_shm_pool* pool = wl_shm_create_pool(state->shm, fd, int32_t(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, FrozenRaw::headerBytes, width, height,
                                                  int32_t(frame.stride), frame.format);
    zwlr_screencopy_frame_v1_copy(copy, buffer);
    const bool answered = state->dispatchUntil([&] { return frame.ready || frame.failed; });
    release(buffer, pool);
    if (!answered || frame.failed)
        return std::string("Wayland 合成器没能拷贝屏幕");
    if (!settleRows(fd, width, height, frame.yInverted))
        return "写不了冻结图（" + std::string(std::strerror(errno)) + "）";
    return Copied{width, height};
}

std::optional<Connection::RegionPixels> Connection::copyRegion(std::size_t index, int x, int y, int width,
                                                               int height, int limitMs)
{
    if (!canCopy() || index >= state->outputs.size() || width < 1 || height < 1)
        return std::nullopt;
    Frame frame;
    zwlr_screencopy_frame_v1* copy = zwlr_screencopy_manager_v1_capture_output_region(
        state->copier, 0, state->handles[index], x, y, width, height);
    zwlr_screencopy_frame_v1_add_listener(copy, &frameListener, &frame);
    const auto done = [&](std::optional<RegionPixels> pixels) {
        zwlr_screencopy_frame_v1_destroy(copy);
        wl_display_flush(state->display);
        return pixels;
    };
    if (!state->dispatchUntil([&] { return frame.offered || frame.failed; }, limitMs) || frame.failed)
        return done(std::nullopt);
    if ((frame.format != WL_SHM_FORMAT_XRGB8888 && frame.format != WL_SHM_FORMAT_ARGB8888) ||
        frame.stride < frame.width * 4 ||
        !state->region.fit(state->shm, frame.format, frame.width, frame.height, frame.stride))
        return done(std::nullopt);
    zwlr_screencopy_frame_v1_copy(copy, state->region.buffer);
    if (!state->dispatchUntil([&] { return frame.ready || frame.failed; }, limitMs) || frame.failed)
        return done(std::nullopt);
    return done(RegionPixels{static_cast<const std::uint8_t*>(state->region.pixels), int(frame.width),
                             int(frame.height), int(frame.stride), frame.yInverted});
}

bool Connection::hasPointer() const
{
    return state->pointers && state->seat;
}

/// Made at its first use: a pointer of ours is an input device of the compositor's for as long
/// as the connection lasts, which only the callers of these need.
static zwlr_virtual_pointer_v1* ownPointer(Connection::State& state)
{
    if (!state.pointer && state.pointers && state.seat)
        state.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(state.pointers, state.seat);
    return state.pointer;
}

void Connection::nudgePointer()
{
    if (!ownPointer(*state))
        return;
    zwlr_virtual_pointer_v1_motion(state->pointer, millisecondsNow(), 0, 0);
    zwlr_virtual_pointer_v1_frame(state->pointer);
    wl_display_flush(state->display);
}

bool Connection::turnWheel(int x, int y, int steps, int limitMs)
{
    if (!ownPointer(*state) || state->outputs.empty())
        return false;
    // Absolute motion is in a box of our choosing: the layout's, from its top-left corner.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const Output& output : state->outputs) {
        left = std::min(left, output.x);
        top = std::min(top, output.y);
        right = std::max(right, output.x + output.width);
        bottom = std::max(bottom, output.y + output.height);
    }
    if (x < left || y < top || x >= right || y >= bottom)
        return false;
    zwlr_virtual_pointer_v1_motion_absolute(state->pointer, millisecondsNow(), std::uint32_t(x - left),
                                            std::uint32_t(y - top), std::uint32_t(right - left),
                                            std::uint32_t(bottom - top));
    zwlr_virtual_pointer_v1_frame(state->pointer);
    zwlr_virtual_pointer_v1_axis_source(state->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(state->pointer, millisecondsNow(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(notchAxis * steps), steps);
    zwlr_virtual_pointer_v1_frame(state->pointer);
    return state->roundTrip(limitMs);
}

} // namespace WaylandScreen
