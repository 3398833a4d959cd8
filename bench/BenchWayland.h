// BenchWayland: a headless Wayland desktop (sway) for the benchmarks that watch what a program
// shows there, and small patches of its outputs read through wlroots' screencopy: every patch of
// a sweep is asked for at once, and each answer carries the time its frame was committed.
#pragma once

#include "BenchSupport.h"
#include "DesktopProbe.h"
#include "support/WaylandSession.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace BenchWayland {

using DesktopProbe::Clock;
using DesktopProbe::patchSize;
using DesktopProbe::Pixels;
using DesktopProbe::Sweep;

/// One patch: the output it lies on (by name) and its top left corner in that output's device
/// pixels; patchSize device pixels square.
struct Patch {
    std::string output;
    int x = 0;
    int y = 0;
};

/// Reads patches of a compositor's outputs (zwlr_screencopy_manager_v1.capture_output_region,
/// the pointer left out). A compositor copies a region from its next frame, and asking for one
/// makes it draw that frame: a sweep takes up to one frame's time and never waits for damage.
class PatchReader {
public:
    /// Connects to the compositor at display (a socket path or name) and finds the patches'
    /// outputs; problem says why when it cannot.
    PatchReader(const std::string& display, std::vector<Patch> wanted) : patches(std::move(wanted))
    {
        connection = wl_display_connect(display.c_str());
        if (!connection) {
            problem = "no connection to the compositor";
            return;
        }
        registry = wl_display_get_registry(connection);
        wl_registry_add_listener(registry, &registryListener, this);
        if (!roundTrip(5000) || !copier || !shm || !layouts) {
            problem = "the compositor offers no screencopy, shared memory or xdg-output";
            return;
        }
        for (const auto& entry : outputs) {
            entry->layout = zxdg_output_manager_v1_get_xdg_output(layouts, entry->output);
            zxdg_output_v1_add_listener(entry->layout, &layoutListener, entry.get());
        }
        if (!roundTrip(5000)) {
            problem = "the compositor did not describe its outputs";
            return;
        }
        const std::size_t bytes = patches.size() * sizeof(Pixels);
        poolFd = ::memfd_create("bench-patches", MFD_CLOEXEC);
        if (poolFd < 0 || ::ftruncate(poolFd, off_t(bytes)) != 0) {
            problem = "no shared memory for the patches";
            return;
        }
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, poolFd, 0);
        if (mapped == MAP_FAILED) {
            problem = "no shared memory for the patches";
            return;
        }
        memory = static_cast<std::uint8_t*>(mapped);
        pool = wl_shm_create_pool(shm, poolFd, int32_t(bytes));
        copies.resize(patches.size());
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const auto found =
                std::find_if(outputs.begin(), outputs.end(), [&](const std::unique_ptr<OutputEntry>& o) {
                    return o->name == patches[i].output;
                });
            if (found == outputs.end()) {
                problem = "no output " + patches[i].output;
                return;
            }
            copies[i].owner = this;
            copies[i].index = i;
            copies[i].output = found->get();
        }
        if (!sweep(5000))
            problem = "the patches could not be copied: " + (problem.empty() ? "no answer" : problem);
    }
    ~PatchReader()
    {
        for (Copy& copy : copies) {
            if (copy.frame)
                zwlr_screencopy_frame_v1_destroy(copy.frame);
            if (copy.buffer)
                wl_buffer_destroy(copy.buffer);
        }
        if (pool)
            wl_shm_pool_destroy(pool);
        if (memory)
            ::munmap(memory, patches.size() * sizeof(Pixels));
        if (poolFd >= 0)
            ::close(poolFd);
        for (const auto& entry : outputs) {
            if (entry->layout)
                zxdg_output_v1_destroy(entry->layout);
            wl_output_destroy(entry->output);
        }
        if (layouts)
            zxdg_output_manager_v1_destroy(layouts);
        if (copier)
            zwlr_screencopy_manager_v1_destroy(copier);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (connection)
            wl_display_disconnect(connection);
    }
    PatchReader(const PatchReader&) = delete;
    PatchReader& operator=(const PatchReader&) = delete;

    bool ok() const { return problem.empty(); }

    /// Every patch as its output shows it in its next frame (0x00RRGGBB, top row first), shown at
    /// the time the compositor committed that frame (Clock's, the monotonic clock); nothing when
    /// the compositor refused a copy or did not answer within timeoutMs.
    std::optional<Sweep> sweep(int timeoutMs = 2000)
    {
        for (Copy& copy : copies) {
            const OutputEntry& o = *copy.output;
            const Patch& patch = patches[copy.index];
            // Logical coordinates: device pixels over the output's scale.
            copy.frame = zwlr_screencopy_manager_v1_capture_output_region(
                copier, 0, o.output, patch.x / o.scale, patch.y / o.scale, patchSize / o.scale,
                patchSize / o.scale);
            copy.state = Copy::State::asked;
            zwlr_screencopy_frame_v1_add_listener(copy.frame, &frameListener, &copy);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto answered = [&] {
            return std::all_of(copies.begin(), copies.end(), [](const Copy& c) {
                return c.state == Copy::State::ready || c.state == Copy::State::failed;
            });
        };
        bool alive = true;
        while (alive && !answered())
            alive = dispatchOnce(deadline);
        Sweep result;
        bool complete = alive;
        for (Copy& copy : copies) {
            complete = complete && copy.state == Copy::State::ready;
            zwlr_screencopy_frame_v1_destroy(copy.frame);
            copy.frame = nullptr;
        }
        if (!complete)
            return std::nullopt;
        for (const Copy& copy : copies) {
            Pixels pixels;
            const std::uint8_t* from = memory + copy.index * sizeof(Pixels);
            for (int row = 0; row < patchSize; ++row) {
                const int source = copy.yInverted ? patchSize - 1 - row : row;
                std::memcpy(pixels.data() + row * patchSize, from + source * patchSize * 4, patchSize * 4);
            }
            for (std::uint32_t& pixel : pixels)
                pixel &= 0xffffff;
            result.pixels.push_back(pixels);
            result.shownAt.push_back(copy.shownAt);
        }
        return result;
    }

    std::string problem;

private:
    struct OutputEntry {
        wl_output* output = nullptr;
        zxdg_output_v1* layout = nullptr;
        std::string name;
        int scale = 1;
    };

    /// One patch's copy, kept from sweep to sweep with its buffer.
    struct Copy {
        enum class State { asked, copying, ready, failed };
        PatchReader* owner = nullptr;
        std::size_t index = 0;
        OutputEntry* output = nullptr;
        zwlr_screencopy_frame_v1* frame = nullptr;
        wl_buffer* buffer = nullptr;
        State state = State::asked;
        bool yInverted = false;
        Clock::time_point shownAt;
    };

    bool roundTrip(int timeoutMs)
    {
        bool done = false;
        wl_callback* callback = wl_display_sync(connection);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &listener, &done);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        bool alive = true;
        while (alive && !done)
            alive = dispatchOnce(deadline);
        wl_callback_destroy(callback);
        return done;
    }

    /// Sends what is queued, waits for events until deadline and handles them; false when the
    /// connection failed or the deadline passed.
    bool dispatchOnce(Clock::time_point deadline)
    {
        while (wl_display_prepare_read(connection) != 0)
            if (wl_display_dispatch_pending(connection) < 0)
                return false;
        wl_display_flush(connection);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{wl_display_get_fd(connection), POLLIN, 0};
        const int polled = left > 0 ? ::poll(&ready, 1, int(left)) : 0;
        if (polled <= 0) {
            wl_display_cancel_read(connection);
            return polled < 0 && errno == EINTR;
        }
        return wl_display_read_events(connection) >= 0 && wl_display_dispatch_pending(connection) >= 0;
    }

    static void announce(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version)
    {
        auto* self = static_cast<PatchReader*>(data);
        const std::string_view kind(interface);
        if (kind == wl_output_interface.name) {
            auto entry = std::make_unique<OutputEntry>();
            entry->output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
            wl_output_add_listener(entry->output, &outputListener, entry.get());
            self->outputs.push_back(std::move(entry));
        } else if (kind == wl_shm_interface.name) {
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (kind == zxdg_output_manager_v1_interface.name) {
            self->layouts = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 2)));
        } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
            self->copier = static_cast<zwlr_screencopy_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
        }
    }
    static void withdraw(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registryListener = {announce, withdraw};

    static void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                               const char*, int32_t)
    {
    }
    static void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
    static void outputDone(void*, wl_output*) {}
    static void outputScale(void* data, wl_output*, int32_t factor)
    {
        static_cast<OutputEntry*>(data)->scale = std::max(1, int(factor));
    }
    static void outputText(void*, wl_output*, const char*) {}
    static constexpr wl_output_listener outputListener = {outputGeometry, outputMode, outputDone,
                                                          outputScale,    outputText, outputText};

    static void layoutPosition(void*, zxdg_output_v1*, int32_t, int32_t) {}
    static void layoutSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
    static void layoutDone(void*, zxdg_output_v1*) {}
    static void layoutName(void* data, zxdg_output_v1*, const char* name)
    {
        static_cast<OutputEntry*>(data)->name = name ? name : "";
    }
    static void layoutDescription(void*, zxdg_output_v1*, const char*) {}
    static constexpr zxdg_output_v1_listener layoutListener = {layoutPosition, layoutSize, layoutDone,
                                                               layoutName, layoutDescription};

    static void frameBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width,
                            uint32_t height, uint32_t stride)
    {
        auto* copy = static_cast<Copy*>(data);
        PatchReader& self = *copy->owner;
        if ((format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) || width != patchSize ||
            height != patchSize || stride != patchSize * 4) {
            self.problem = "a patch came as " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels of format " + std::to_string(format);
            copy->state = Copy::State::failed;
            return;
        }
        if (!copy->buffer)
            copy->buffer = wl_shm_pool_create_buffer(self.pool, int32_t(copy->index * sizeof(Pixels)),
                                                     patchSize, patchSize, patchSize * 4, format);
        copy->state = Copy::State::copying;
        zwlr_screencopy_frame_v1_copy(frame, copy->buffer);
    }
    static void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
    {
        static_cast<Copy*>(data)->yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
    static void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t secondsHigh, uint32_t secondsLow,
                           uint32_t nanoseconds)
    {
        auto* copy = static_cast<Copy*>(data);
        const std::int64_t seconds = std::int64_t(std::uint64_t(secondsHigh) << 32 | secondsLow);
        copy->shownAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
        copy->state = Copy::State::ready;
    }
    static void frameFailed(void* data, zwlr_screencopy_frame_v1*)
    {
        static_cast<Copy*>(data)->state = Copy::State::failed;
    }
    static constexpr zwlr_screencopy_frame_v1_listener frameListener = {frameBuffer, frameFlags, frameReady,
                                                                        frameFailed};

    std::vector<Patch> patches;
    wl_display* connection = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zxdg_output_manager_v1* layouts = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;
    std::vector<std::unique_ptr<OutputEntry>> outputs;
    std::vector<Copy> copies;
    int poolFd = -1;
    std::uint8_t* memory = nullptr;
    wl_shm_pool* pool = nullptr;
};

/// A headless sway with outputs side by side, each showing the desktop picture at its device
/// pixels as an X screen of the same monitors would (the tile continued across the outputs), and
/// the patches of every output read with a PatchReader.
///
/// sway 1.7 can leave an output's picture stale when the output switches from showing a
/// fullscreen window's own buffer (scan-out) to compositing: it redraws the whole output then
/// only if the last output it drew, whichever that was, had been scanned out; otherwise it draws
/// only the new damage over a buffer that still holds an older frame. A copy in progress forbids
/// scan-out on its output, so a probe that asks for copies from time to time makes such switches,
/// and the window on one output or the other then seems to appear seconds late, or only once the
/// focus or the pointer comes to it. So no output scans out here: wlroots never scans out under a
/// software cursor, the headless backend has no other kind, and the pointer rests on the edge the
/// first two outputs share, where its image lies over both (and over no patch). Nothing is
/// focused or moved while a program runs.
class SwayDesktop {
public:
    /// An output in device pixels with its integer scale.
    struct Output {
        int width = 0;
        int height = 0;
        int scale = 1;
    };

    /// Outputs refresh this often: neither a copy of the probe nor one of the program waits long
    /// for the frame it is served from (a 60 Hz output would add up to 17 ms to each).
    static constexpr int refreshHz = 1000;
    /// Every copy of a sweep has sway render the output it reads (both of them, 5120 × 2880
    /// among them, in software): sweeps back to back keep sway busy for the probe instead of the
    /// program, about 100 ms on the capture's figure. A pause of 5 ms between them leaves sway
    /// time for the program and delays a figure by at most the pause.
    static constexpr auto sweepPause = std::chrono::microseconds(5000);

    explicit SwayDesktop(std::vector<Output> layout) : outputs(std::move(layout))
    {
        if (!WaylandSession::available()) {
            problem = "sway, swaymsg, grim or wtype is not installed";
            return;
        }
        if (outputs.size() != 2) {
            problem = "the pointer can lie over exactly two outputs";
            return;
        }
        WaylandSession::Options options;
        options.outputs.clear();
        int x = 0;
        for (const Output& o : outputs) {
            options.outputs.push_back({o.width, o.height, x, 0, double(o.scale)});
            x += o.width / o.scale;
        }
        session = std::make_unique<WaylandSession>(options);
        if (!session->ok()) {
            problem = "the Wayland session did not start: " + session->failure();
            return;
        }
        if (!showPictures())
            return;
        const Output& first = outputs.front();
        if (!session->pointerMove(first.width / first.scale - 1, first.height / first.scale / 4)) {
            problem = "the pointer does not move";
            return;
        }
        std::vector<Patch> patches;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const Output& o = outputs[i];
            for (const auto& [px, py] : DesktopProbe::patchCorners(o.width, o.height)) {
                if (px % o.scale != 0 || py % o.scale != 0 || patchSize % o.scale != 0) {
                    problem = "a patch does not start on a logical pixel";
                    return;
                }
                patches.push_back({WaylandSession::outputName(i), px, py});
                monitors.push_back(i);
                Pixels picture;
                for (int y = 0; y < patchSize; ++y)
                    for (int x = 0; x < patchSize; ++x)
                        picture[std::size_t(y * patchSize + x)] = pictureAt(i, px + x, py + y);
                expected.push_back(picture);
            }
        }
        reader = std::make_unique<PatchReader>(session->display(), patches);
        if (!reader->ok()) {
            problem = reader->problem;
            return;
        }
        // swaybg draws the pictures a moment after it is asked to.
        const auto asked = Clock::now();
        for (;;) {
            const auto shown = reader->sweep();
            if (shown && std::equal(shown->pixels.begin(), shown->pixels.end(), expected.begin(),
                                    DesktopProbe::samePixels))
                break;
            if (DesktopProbe::millisecondsSince(asked) > 15000) {
                problem = "the outputs do not show the desktop picture at their device pixels";
                return;
            }
            ::usleep(20000);
        }
    }
    ~SwayDesktop()
    {
        reader.reset();
        session.reset();
        if (!pictures.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(pictures, ignored);
        }
    }
    SwayDesktop(const SwayDesktop&) = delete;
    SwayDesktop& operator=(const SwayDesktop&) = delete;

    bool ok() const { return problem.empty(); }
    std::size_t monitorCount() const { return outputs.size(); }
    std::size_t monitorOf(std::size_t patch) const { return monitors[patch]; }
    std::optional<Sweep> sweep() { return reader->sweep(); }

    /// The session's environment for its clients, without its runtime folder (each run has its
    /// own).
    std::vector<std::string> programEnvironment() const
    {
        std::vector<std::string> environment;
        for (const auto& [name, value] : session->options().env)
            if (name != "XDG_RUNTIME_DIR")
                environment.push_back(name + "=" + value);
        return environment;
    }
    /// No X display either: the program runs as on a Wayland desktop without XWayland.
    std::vector<std::string> removedEnvironment() const
    {
        std::vector<std::string> removed = session->options().unset;
        removed.push_back("XDG_SESSION_TYPE");
        return removed;
    }
    void pressEscape() { session->key("Escape"); }
    /// Where each output's picture starts in the desktop picture, for a program that paints it:
    /// "--left", "<output name>=<device x>" for each output.
    std::vector<std::string> pictureLefts() const
    {
        std::vector<std::string> arguments;
        int left = 0;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            arguments.insert(arguments.end(),
                             {"--left", WaylandSession::outputName(i) + "=" + std::to_string(left)});
            left += outputs[i].width;
        }
        return arguments;
    }

    WaylandSession& wayland() { return *session; }

    std::string problem;

private:
    /// The desktop picture at device pixel (x, y) of the index-th output: the picture tiled over
    /// the outputs' device pixels laid side by side, as on an X screen.
    std::uint32_t pictureAt(std::size_t index, int x, int y) const
    {
        int left = 0;
        for (std::size_t i = 0; i < index; ++i)
            left += outputs[i].width;
        return DesktopProbe::desktopPixel((left + x) % DesktopProbe::pictureTile,
                                          y % DesktopProbe::pictureTile);
    }

    /// Writes each output's picture at its device size and has sway show it; sway's own user
    /// must be able to read it.
    bool showPictures()
    {
        char pattern[] = "/tmp/bench-desktop-XXXXXX";
        if (!::mkdtemp(pattern)) {
            problem = "no folder for the desktop pictures";
            return false;
        }
        pictures = pattern;
        ::chmod(pictures.c_str(), 0755);
        BenchSupport::ensureApplication();
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const Output& o = outputs[i];
            QImage picture(o.width, o.height, QImage::Format_RGB32);
            for (int y = 0; y < o.height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
                for (int x = 0; x < o.width; ++x)
                    row[x] = 0xff000000 | pictureAt(i, x, y);
            }
            const std::string path = pictures + "/output-" + std::to_string(i + 1) + ".png";
            QImageWriter writer(QString::fromStdString(path), "png");
            writer.setCompression(1);
            if (!writer.write(picture) || ::chmod(path.c_str(), 0644) != 0) {
                problem = "the desktop picture could not be written";
                return false;
            }
            const std::string name = WaylandSession::outputName(i);
            const std::string mode = std::to_string(o.width) + "x" + std::to_string(o.height) + "@" +
                                     std::to_string(refreshHz) + "Hz";
            if (session->swaymsg({"output", name, "mode", mode}).exitCode != 0 ||
                session->swaymsg({"output", name, "bg", path, "fill"}).exitCode != 0) {
                problem = "sway did not take the mode or the picture of " + name;
                return false;
            }
        }
        return true;
    }

    std::vector<Output> outputs;
    std::unique_ptr<WaylandSession> session;
    std::unique_ptr<PatchReader> reader;
    std::string pictures;
    /// The output of each patch, and the picture it shows before anything else is shown.
    std::vector<std::size_t> monitors;
    std::vector<Pixels> expected;
};

} // namespace BenchWayland
