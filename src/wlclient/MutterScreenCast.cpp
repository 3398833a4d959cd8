// MutterScreenCast: the session and its streams over sd-bus (each stream names its PipeWire node in
// a PipeWireStreamAdded signal once the session starts), then one PipeWire input stream per node,
// asking for 32-bit RGB in shared memory (no DMA-BUF: the frame is read by the processor). mutter
// sends a frame only when the monitor changes, so each stream's first frame is kept as it comes,
// whichever monitor is being written. Every wait is ours, with a deadline.
#include "wlclient/MutterScreenCast.h"

#include "png/FrozenRaw.h"
#include "wlclient/SessionBus.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#pragma GCC diagnostic pop

namespace MutterCast {
namespace {

using SessionBus::Clock;

constexpr const char* service = "org.gnome.Mutter.ScreenCast";
constexpr const char* objectPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* sessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* streamInterface = "org.gnome.Mutter.ScreenCast.Stream";

/// How long mutter may take to answer a call, and to start its streams.
constexpr std::chrono::milliseconds callLimit(3000);
/// How long a monitor's first frame may take.
constexpr std::chrono::milliseconds frameLimit(5000);

/// One monitor's stream and its first frame.
struct Stream {
    std::string path;
    std::optional<std::uint32_t> node;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw format{};
    bool formatKnown = false;
    /// Rows top first, 4 bytes a pixel as the format has them.
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    bool framed = false;
    std::string failure;
    /// While watched: each frame, and whether one was looked for.
    const MutterScreenCast::FrameCheck* watching = nullptr;
    bool found = false;
};

/// PipeWire is initialised once per process.
void pipewireOnce()
{
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

void streamParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<Stream*>(data);
    if (!param || id != SPA_PARAM_Format)
        return;
    spa_video_info info{};
    if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0 ||
        info.media_type != SPA_MEDIA_TYPE_video || info.media_subtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info.info.raw) < 0)
        return;
    s->format = info.info.raw;
    s->formatKnown = true;
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(s->stream, params, 1);
}

void streamProcess(void* data)
{
    auto* s = static_cast<Stream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(s->stream);
    if (!buffer)
        return;
    const spa_buffer* b = buffer->buffer;
    if (s->watching && !s->found && s->formatKnown && b->n_datas > 0 && b->datas[0].data &&
        b->datas[0].chunk && b->datas[0].chunk->size > 0) {
        const spa_data& d = b->datas[0];
        const int width = int(s->format.size.width), height = int(s->format.size.height);
        const int stride = d.chunk->stride != 0 ? d.chunk->stride : width * 4;
        s->found =
            (*s->watching)(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, width, height, stride);
    }
    if (!s->framed && s->formatKnown && b->n_datas > 0 && b->datas[0].data && b->datas[0].chunk &&
        b->datas[0].chunk->size > 0 && (b->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
        const spa_data& d = b->datas[0];
        const int width = int(s->format.size.width), height = int(s->format.size.height);
        const std::int32_t stride = d.chunk->stride != 0 ? d.chunk->stride : width * 4;
        const std::size_t need =
            std::size_t(stride) * std::size_t(std::max(0, height - 1)) + std::size_t(width) * 4;
        if (width <= 0 || height <= 0 || stride < width * 4 || d.chunk->offset + need > d.maxsize) {
            s->failure =
                "屏幕录制的帧大小不对（" + std::to_string(width) + " × " + std::to_string(height) + "）";
        } else {
            const auto* from = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
            s->pixels.resize(std::size_t(width) * 4 * std::size_t(height));
            for (int y = 0; y < height; ++y)
                std::memcpy(s->pixels.data() + std::size_t(y) * width * 4, from + std::size_t(y) * stride,
                            std::size_t(width) * 4);
            s->width = width;
            s->height = height;
            s->framed = true;
        }
    }
    pw_stream_queue_buffer(s->stream, buffer);
}

void streamStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    if (state == PW_STREAM_STATE_ERROR)
        static_cast<Stream*>(data)->failure = "屏幕录制的流出错了（" + std::string(error ? error : "") + "）";
}

pw_stream_events streamEvents()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = streamStateChanged;
    events.param_changed = streamParamChanged;
    events.process = streamProcess;
    return events;
}

const pw_stream_events events = streamEvents();

int heardStreamAdded(sd_bus_message* signal, void* data, sd_bus_error*)
{
    auto* streams = static_cast<std::vector<std::unique_ptr<Stream>>*>(data);
    const char* path = sd_bus_message_get_path(signal);
    std::uint32_t node = 0;
    if (!path || sd_bus_message_read(signal, "u", &node) < 0)
        return 0;
    for (const auto& s : *streams)
        if (s->path == path)
            s->node = node;
    return 0;
}

/// The reply to a call to mutter within the deadline; the reason in words otherwise.
std::variant<SessionBus::Message, std::string> ask(sd_bus* bus, const char* path, const char* interface,
                                                   const char* member, Clock::time_point deadline,
                                                   const std::function<int(sd_bus_message*)>& append)
{
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, service, path, interface, member) < 0)
        return std::string("问不了 GNOME 的屏幕录制");
    const SessionBus::Message call(raw);
    if (append(call.get()) < 0)
        return std::string("问不了 GNOME 的屏幕录制");
    SessionBus::Message reply;
    SessionBus::Slot pending;
    if (SessionBus::callAsync(bus, call.get(), pending, reply,
                              std::chrono::microseconds(SessionBus::microsecondsLeft(deadline))) < 0)
        return std::string("问不了 GNOME 的屏幕录制");
    SessionBus::processUntil(bus, deadline, [&] { return bool(reply); });
    if (!reply)
        return std::string("GNOME 的屏幕录制没有应答");
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.get()))
        return "GNOME 拒绝了屏幕录制（" + std::string(error->message ? error->message : error->name) + "）";
    return reply;
}

} // namespace
} // namespace MutterCast

struct MutterScreenCast::State {
    SessionBus::Bus bus;
    std::string session;
    std::vector<std::unique_ptr<MutterCast::Stream>> streams;
    SessionBus::Slot added;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;

    ~State()
    {
        for (const auto& s : streams)
            if (s->stream) {
                spa_hook_remove(&s->listener);
                pw_stream_destroy(s->stream);
            }
        if (core)
            pw_core_disconnect(core);
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_loop_destroy(loop);
        if (bus && !session.empty()) {
            sd_bus_call_method_async(bus.get(), nullptr, MutterCast::service, session.c_str(),
                                     MutterCast::sessionInterface, "Stop", nullptr, nullptr, "");
            sd_bus_flush(bus.get());
        }
    }

    /// Runs PipeWire's loop until done() or the deadline.
    bool iterateUntil(SessionBus::Clock::time_point deadline, const std::function<bool()>& done)
    {
        pw_loop_enter(loop);
        while (!done() && SessionBus::Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SessionBus::Clock::now());
            if (pw_loop_iterate(loop, int(std::max<std::int64_t>(1, left.count()))) < 0)
                break;
        }
        pw_loop_leave(loop);
        return done();
    }
};

bool MutterScreenCast::available()
{
    using namespace MutterCast;
    auto opened = SessionBus::open(std::chrono::milliseconds(1000));
    if (!std::holds_alternative<SessionBus::Bus>(opened))
        return false;
    sd_bus* bus = std::get<SessionBus::Bus>(opened).get();
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    auto version = ask(bus, objectPath, "org.freedesktop.DBus.Properties", "Get", deadline,
                       [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", service, "Version"); });
    return std::holds_alternative<SessionBus::Message>(version);
}

std::variant<std::unique_ptr<MutterScreenCast>, std::string>
MutterScreenCast::start(const std::vector<WaylandScreen::Output>& outputs)
{
    using namespace MutterCast;
    auto state = std::unique_ptr<State>(new State);
    auto opened = SessionBus::open(callLimit);
    if (const auto* message = std::get_if<std::string>(&opened))
        return *message;
    state->bus = std::move(std::get<SessionBus::Bus>(opened));
    sd_bus* bus = state->bus.get();
    const auto deadline = Clock::now() + callLimit;

    auto created = ask(bus, objectPath, service, "CreateSession", deadline,
                       [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
    if (const auto* message = std::get_if<std::string>(&created))
        return *message;
    const char* session = nullptr;
    if (sd_bus_message_read(std::get<SessionBus::Message>(created).get(), "o", &session) < 0 || !session)
        return std::string("GNOME 的屏幕录制回答不对");
    state->session = session;

    sd_bus_slot* slot = nullptr;
    const std::string rule =
        "type='signal',interface='" + std::string(streamInterface) + "',member='PipeWireStreamAdded'";
    if (sd_bus_add_match(bus, &slot, rule.c_str(), heardStreamAdded, &state->streams) < 0)
        return std::string("会话总线不让订阅屏幕录制的流");
    state->added.reset(slot);
    for (const WaylandScreen::Output& output : outputs) {
        // cursor-mode 0: the pointer is not in the frames.
        auto recorded =
            ask(bus, session, sessionInterface, "RecordMonitor", deadline, [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "sa{sv}", output.name.c_str(), 1, "cursor-mode", "u", 0u);
            });
        if (const auto* message = std::get_if<std::string>(&recorded))
            return *message;
        const char* stream = nullptr;
        if (sd_bus_message_read(std::get<SessionBus::Message>(recorded).get(), "o", &stream) < 0 || !stream)
            return std::string("GNOME 的屏幕录制回答不对");
        state->streams.push_back(std::make_unique<Stream>());
        state->streams.back()->path = stream;
    }
    auto started = ask(bus, session, sessionInterface, "Start", deadline, [](sd_bus_message*) { return 0; });
    if (const auto* message = std::get_if<std::string>(&started))
        return *message;
    const auto allNamed = [&] {
        return std::all_of(state->streams.begin(), state->streams.end(),
                           [](const auto& s) { return bool(s->node); });
    };
    SessionBus::processUntil(bus, deadline, allNamed);
    if (!allNamed())
        return std::string("GNOME 的屏幕录制没有给出 PipeWire 的流");

    pipewireOnce();
    state->loop = pw_loop_new(nullptr);
    state->context = state->loop ? pw_context_new(state->loop, nullptr, 0) : nullptr;
    state->core = state->context ? pw_context_connect(state->context, nullptr, 0) : nullptr;
    if (!state->core)
        return "连不上 PipeWire（" + std::string(std::strerror(errno)) + "）";
    for (const auto& s : state->streams) {
        s->stream = pw_stream_new(state->core, "mirrowen-capture",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                    "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!s->stream)
            return std::string("PipeWire 不给新的流");
        pw_stream_add_listener(s->stream, &s->listener, &events, s.get());
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle sizeDefault = SPA_RECTANGLE(1920, 1080), sizeMin = SPA_RECTANGLE(1, 1),
                            sizeMax = SPA_RECTANGLE(32768, 32768);
        const spa_fraction rateDefault = SPA_FRACTION(60, 1), rateMin = SPA_FRACTION(0, 1),
                           rateMax = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
        if (pw_stream_connect(s->stream, PW_DIRECTION_INPUT, *s->node,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                              params, 1) < 0)
            return std::string("连不上屏幕录制的流");
    }
    return std::unique_ptr<MutterScreenCast>(new MutterScreenCast(std::move(state)));
}

MutterScreenCast::MutterScreenCast(std::unique_ptr<State> state) : state(std::move(state)) {}
MutterScreenCast::~MutterScreenCast() = default;

std::variant<WaylandScreen::Copied, std::string> MutterScreenCast::copyInto(std::size_t index, int fd)
{
    using namespace MutterCast;
    if (index >= state->streams.size())
        return std::string("没有这个显示器");
    Stream& s = *state->streams[index];
    state->iterateUntil(Clock::now() + frameLimit, [&] { return s.framed || !s.failure.empty(); });
    if (!s.failure.empty())
        return s.failure;
    if (!s.framed)
        return "GNOME 的屏幕录制 " + std::to_string(frameLimit.count() / 1000) + " 秒内没有送来画面";
    const bool redFirst =
        s.format.format == SPA_VIDEO_FORMAT_RGBx || s.format.format == SPA_VIDEO_FORMAT_RGBA;
    FrozenRaw::Writer writer(fd, s.width, s.height);
    std::vector<std::uint8_t> row(std::size_t(s.width) * 4);
    bool written = true;
    for (int y = 0; y < s.height && written; ++y) {
        const std::uint8_t* from = s.pixels.data() + std::size_t(y) * row.size();
        for (std::size_t i = 0; i < row.size(); i += 4) {
            row[i] = from[i + (redFirst ? 2 : 0)];
            row[i + 1] = from[i + 1];
            row[i + 2] = from[i + (redFirst ? 0 : 2)];
            row[i + 3] = 0xff;
        }
        written = writer.addRow(row.data());
    }
    written = written && writer.finish();
    if (!writer.error().empty())
        return "写不了冻结图（" + writer.error() + "）";
    if (!written)
        return std::string("写不了冻结图");
    std::vector<std::uint8_t>().swap(s.pixels);
    return WaylandScreen::Copied{s.width, s.height};
}

bool MutterScreenCast::watch(std::size_t index, std::chrono::milliseconds limit, const FrameCheck& check)
{
    if (index >= state->streams.size())
        return false;
    MutterCast::Stream& s = *state->streams[index];
    s.watching = &check;
    s.found = false;
    state->iterateUntil(SessionBus::Clock::now() + limit, [&] { return s.found || !s.failure.empty(); });
    s.watching = nullptr;
    return s.found;
}
