// SwayWindows: layout trees written by hand (what sway draws, front to back, and what it hides),
// replies of a stand-in server that break the IPC framing or never come, and the window list of a
// real headless sway with tiled and floating windows on a 1x and a 2x output, checked against
// what sway itself reports and what it draws where two floating windows overlap.
#include "wayland/SwayWindows.h"

#include "support/Process.h"
#include "support/WaylandSession.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

/// Failures show the entries, not their bytes.
static void PrintTo(const WindowListEntry& e, std::ostream* os)
{
    const auto text = [](const auto& value) {
        std::ostringstream out;
        if (value)
            out << *value;
        else
            out << "-";
        return out.str();
    };
    *os << "{" << text(e.number) << " pid " << text(e.ownerPID) << " layer " << text(e.layer) << " ";
    if (e.bounds)
        *os << e.bounds->x << "," << e.bounds->y << " " << e.bounds->width << "x" << e.bounds->height;
    else
        *os << "-";
    *os << " \"" << text(e.name) << "\" " << text(e.ownerName) << "}";
}

namespace {

WindowListEntry swayView(std::uint32_t id, std::int32_t pid, Rect bounds, std::string name, std::string owner)
{
    return {id, pid, 0, bounds, std::move(name), std::move(owner)};
}

// Two outputs side by side (the second at scale 2, 1600 x 1000 logical pixels). On the first,
// workspace 1 is shown and 3 is not; workspace 1 has a vertical split of a Wayland and an X11
// window, a tabbed container with a tab behind, and two overlapping floating windows ("upper"
// drawn last). The second shows a browser and a floating picker that reaches back into the first
// output, where sway draws it above the first output's floating windows. The scratchpad holds a
// hidden window.
const char* const twoOutputsTree = R"({
 "id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 2880, "height": 1000},
 "nodes": [
  {"id": 2147483647, "type": "output", "name": "__i3", "nodes": [
    {"id": 2147483646, "type": "workspace", "name": "__i3_scratch", "fullscreen_mode": 1, "nodes": [],
     "floating_nodes": [
      {"id": 30, "type": "floating_con", "name": "notes", "app_id": "notes", "pid": 130,
       "visible": false, "fullscreen_mode": 0, "rect": {"x": 300, "y": 200, "width": 500, "height": 400},
       "nodes": [], "floating_nodes": []}]}]},
  {"id": 3, "type": "output", "name": "HEADLESS-1", "current_workspace": "1", "focus": [4, 9],
   "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
   "nodes": [
    {"id": 9, "type": "workspace", "name": "3", "fullscreen_mode": 1, "floating_nodes": [],
     "nodes": [
      {"id": 31, "type": "con", "name": "elsewhere", "app_id": "foot", "pid": 131, "visible": false,
       "fullscreen_mode": 0, "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}, "nodes": []}]},
    {"id": 4, "type": "workspace", "name": "1", "fullscreen_mode": 1,
     "nodes": [
      {"id": 10, "type": "con", "layout": "splitv", "name": null, "fullscreen_mode": 0,
       "rect": {"x": 0, "y": 0, "width": 640, "height": 800},
       "nodes": [
        {"id": 11, "type": "con", "name": "editor", "app_id": "foot", "pid": 111, "visible": true,
         "fullscreen_mode": 0, "rect": {"x": 0, "y": 0, "width": 640, "height": 400}, "nodes": []},
        {"id": 12, "type": "con", "name": "xterm", "app_id": null, "window": 6291458, "pid": 112,
         "window_properties": {"class": "XTerm", "instance": "xterm", "title": "xterm"},
         "visible": true, "fullscreen_mode": 0,
         "rect": {"x": 0, "y": 400, "width": 640, "height": 400}, "nodes": []}]},
      {"id": 13, "type": "con", "layout": "tabbed", "name": null, "fullscreen_mode": 0,
       "rect": {"x": 640, "y": 0, "width": 640, "height": 800},
       "nodes": [
        {"id": 14, "type": "con", "name": "tab shown", "app_id": "org.example.Viewer", "pid": 114,
         "visible": true, "fullscreen_mode": 0,
         "rect": {"x": 640, "y": 0, "width": 640, "height": 800}, "nodes": []},
        {"id": 15, "type": "con", "name": "tab behind", "app_id": "org.example.Viewer", "pid": 114,
         "visible": false, "fullscreen_mode": 0,
         "rect": {"x": 640, "y": 0, "width": 640, "height": 800}, "nodes": []}]}],
     "floating_nodes": [
      {"id": 20, "type": "floating_con", "name": "lower", "app_id": "org.example.Lower", "pid": 120,
       "visible": true, "fullscreen_mode": 0,
       "rect": {"x": 100, "y": 100, "width": 400, "height": 300}, "nodes": []},
      {"id": 21, "type": "floating_con", "name": "upper", "app_id": "org.example.Upper", "pid": 121,
       "visible": true, "fullscreen_mode": 0,
       "rect": {"x": 200, "y": 150, "width": 400, "height": 300}, "nodes": []}]}]},
  {"id": 5, "type": "output", "name": "HEADLESS-2", "scale": 2.0, "current_workspace": "2",
   "rect": {"x": 1280, "y": 0, "width": 1600, "height": 1000},
   "nodes": [
    {"id": 6, "type": "workspace", "name": "2", "fullscreen_mode": 1,
     "nodes": [
      {"id": 16, "type": "con", "name": "browser", "app_id": "firefox", "pid": 116, "visible": true,
       "fullscreen_mode": 0, "rect": {"x": 1280, "y": 0, "width": 1600, "height": 1000}, "nodes": []}],
     "floating_nodes": [
      {"id": 22, "type": "floating_con", "name": "picker", "app_id": "org.example.Picker", "pid": 122,
       "visible": true, "fullscreen_mode": 0,
       "rect": {"x": 1200, "y": 300, "width": 300, "height": 200}, "nodes": []}]}]}]
})";

// A fullscreen player with the dialog it opened (sway draws the dialog above it, and hides the
// other floating and tiled windows of the workspace); the other output as usual.
const char* const fullscreenTree = R"({
 "id": 1, "type": "root", "nodes": [
  {"id": 3, "type": "output", "name": "HEADLESS-1", "current_workspace": "1", "nodes": [
    {"id": 4, "type": "workspace", "name": "1", "fullscreen_mode": 1,
     "nodes": [
      {"id": 7, "type": "con", "name": "player", "app_id": "mpv", "pid": 107, "visible": true,
       "fullscreen_mode": 1, "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}, "nodes": []},
      {"id": 8, "type": "con", "name": "behind", "app_id": "foot", "pid": 108, "visible": false,
       "fullscreen_mode": 0, "rect": {"x": 640, "y": 0, "width": 640, "height": 800}, "nodes": []}],
     "floating_nodes": [
      {"id": 20, "type": "floating_con", "name": "save as", "app_id": "mpv", "pid": 107,
       "visible": true, "fullscreen_mode": 0,
       "rect": {"x": 400, "y": 300, "width": 480, "height": 200}, "nodes": []},
      {"id": 21, "type": "floating_con", "name": "palette", "app_id": "gimp", "pid": 121,
       "visible": false, "fullscreen_mode": 0,
       "rect": {"x": 100, "y": 100, "width": 200, "height": 400}, "nodes": []}]}]},
  {"id": 5, "type": "output", "name": "HEADLESS-2", "current_workspace": "2", "nodes": [
    {"id": 6, "type": "workspace", "name": "2", "fullscreen_mode": 1,
     "nodes": [
      {"id": 16, "type": "con", "name": "terminal", "app_id": "foot", "pid": 116, "visible": true,
       "fullscreen_mode": 0, "rect": {"x": 1280, "y": 0, "width": 1600, "height": 1000}, "nodes": []}],
     "floating_nodes": [
      {"id": 22, "type": "floating_con", "name": "clock", "app_id": "clock", "pid": 122,
       "visible": true, "fullscreen_mode": 0,
       "rect": {"x": 2500, "y": 50, "width": 200, "height": 100}, "nodes": []}]}]}]
})";

// Keys missing or of the wrong kind: each such key is absent from the entry, the rest kept.
const char* const oddKeysTree = R"({
 "nodes": [
  {"type": "output", "name": "HEADLESS-1", "current_workspace": "1", "nodes": [
    {"type": "workspace", "name": "1", "nodes": [
      {"id": "12", "pid": 1.5, "app_id": "", "name": null, "visible": true,
       "rect": {"x": 0, "y": 0, "width": 10}},
      {"id": -4, "pid": 2147483648, "app_id": "kept", "name": "", "visible": true,
       "rect": {"x": 1.5, "y": -20, "width": 30, "height": 40}}]}]}]
})";

struct TreeCase {
    const char* name;
    const char* json;
    std::vector<WindowListEntry> expected;
};

void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwayTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(SwayTreeTest, ListsTheDrawnViewsFrontToBack)
{
    const std::optional<std::vector<WindowListEntry>> entries = SwayWindows::windowsOfTree(GetParam().json);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SwayTreeTest,
    testing::Values(
        TreeCase{"TwoOutputs",
                 twoOutputsTree,
                 {swayView(22, 122, {1200, 300, 300, 200}, "picker", "org.example.Picker"),
                  swayView(21, 121, {200, 150, 400, 300}, "upper", "org.example.Upper"),
                  swayView(20, 120, {100, 100, 400, 300}, "lower", "org.example.Lower"),
                  swayView(11, 111, {0, 0, 640, 400}, "editor", "foot"),
                  swayView(12, 112, {0, 400, 640, 400}, "xterm", "XTerm"),
                  swayView(14, 114, {640, 0, 640, 800}, "tab shown", "org.example.Viewer"),
                  swayView(16, 116, {1280, 0, 1600, 1000}, "browser", "firefox")}},
        TreeCase{"FullscreenWithItsDialog",
                 fullscreenTree,
                 // What the fullscreen view hides follows it, where it lies (a capture's own
                 // full-screen overlay must not hide the windows below it from picking).
                 {swayView(20, 107, {400, 300, 480, 200}, "save as", "mpv"),
                  swayView(7, 107, {0, 0, 1280, 800}, "player", "mpv"),
                  swayView(22, 122, {2500, 50, 200, 100}, "clock", "clock"),
                  swayView(21, 121, {100, 100, 200, 400}, "palette", "gimp"),
                  swayView(8, 108, {640, 0, 640, 800}, "behind", "foot"),
                  swayView(16, 116, {1280, 0, 1600, 1000}, "terminal", "foot")}},
        TreeCase{"OddKeys",
                 oddKeysTree,
                 {WindowListEntry{std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt},
                  WindowListEntry{std::nullopt, std::nullopt, 0, Rect{1.5, -20, 30, 40}, "", "kept"}}},
        TreeCase{"NoOutputs", R"({"id": 1, "type": "root", "nodes": []})", {}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(SwayTreeTextTest, TextThatIsNoTreeGivesNothing)
{
    for (const char* text : {"", "not json", "[1, 2]", "\"i3-ipc\"", R"({"nodes": [)", "{\"nodes\": []}}"})
        EXPECT_FALSE(SwayWindows::windowsOfTree(text).has_value()) << text;
}

/// i3's framing: magic, payload length, message type, then the payload.
std::string swayFrame(std::string_view magic, std::uint32_t length, std::uint32_t type,
                      std::string_view payload)
{
    std::string bytes(magic);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof(length));
    bytes.append(reinterpret_cast<const char*>(&type), sizeof(type));
    bytes.append(payload);
    return bytes;
}

std::string swayReply(std::string_view payload, std::uint32_t type = 4)
{
    return swayFrame("i3-ipc", static_cast<std::uint32_t>(payload.size()), type, payload);
}

/// A stand-in for sway's socket: accepts one client, reads its request, writes reply, then hangs
/// up or keeps the connection open without another word until it is destroyed.
class ScriptedSwaySocket {
public:
    ScriptedSwaySocket(std::string reply, bool hangUp) : reply(std::move(reply)), hangUp(hangUp)
    {
        socketPath = dir.path().toStdString() + "/ipc.sock";
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        listening = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::listen(listener, 4) == 0 && ::pipe(stop) == 0;
        if (listening)
            server = std::thread([this] { serve(); });
    }
    ~ScriptedSwaySocket()
    {
        if (server.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = ::write(stop[1], &byte, 1);
            server.join();
        }
        for (int fd : {listener, stop[0], stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    ScriptedSwaySocket(const ScriptedSwaySocket&) = delete;
    ScriptedSwaySocket& operator=(const ScriptedSwaySocket&) = delete;

    bool ok() const { return listening; }
    const std::string& path() const { return socketPath; }
    /// What the client sent (complete once the object is destroyed or the reply was written).
    std::string request() const
    {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    /// Waits for fd to be readable; false once the test ends.
    bool readable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
        return ::poll(fds, 2, 10000) > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLIN);
    }

    void serve()
    {
        if (!readable(listener))
            return;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The request of a message without payload: 14 bytes.
        char buffer[64];
        size_t got = 0;
        while (got < 14 && readable(client)) {
            const ssize_t n = ::recv(client, buffer + got, sizeof(buffer) - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        {
            std::lock_guard lock(mutex);
            received.assign(buffer, got);
        }
        if (!reply.empty()) [[maybe_unused]]
            const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (!hangUp)
            readable(stop[0]);
        ::close(client);
    }

    QTemporaryDir dir;
    std::string socketPath;
    std::string reply;
    bool hangUp;
    int listener = -1;
    int stop[2] = {-1, -1};
    bool listening = false;
    mutable std::mutex mutex;
    std::string received;
    std::thread server;
};

/// Far above the reply's limit, so a call that blocks on the socket shows, yet never flaky.
constexpr auto swayPatience = std::chrono::milliseconds(1500);

const char* const oneWindowTree =
    R"({"nodes": [{"type": "output", "name": "HEADLESS-1", "current_workspace": "1", "nodes": [
       {"type": "workspace", "name": "1", "nodes": [
        {"id": 7, "pid": 70, "app_id": "foot", "name": "shell", "visible": true,
         "rect": {"x": 0, "y": 0, "width": 640, "height": 480}}]}]}]})";

TEST(SwayWindowsSocketTest, AWellFramedReplyIsReadFromOneRequest)
{
    ScriptedSwaySocket sway(swayReply(oneWindowTree), true);
    ASSERT_TRUE(sway.ok());
    SwayWindows windows(sway.path());
    const auto entries = windows.windowList();
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, std::vector<WindowListEntry>{swayView(7, 70, {0, 0, 640, 480}, "shell", "foot")});
    EXPECT_EQ(sway.request(), swayFrame("i3-ipc", 0, 4, ""));
    EXPECT_FALSE(windows.windowImage(7).has_value());
}

struct BrokenReply {
    const char* name;
    std::string reply; // empty: says nothing at all
    bool hangUp;
};

void PrintTo(const BrokenReply& c, std::ostream* os)
{
    *os << c.name;
}

class SwayBrokenReplyTest : public testing::TestWithParam<BrokenReply> {};

TEST_P(SwayBrokenReplyTest, GivesNothingWithinTheLimit)
{
    ScriptedSwaySocket sway(GetParam().reply, GetParam().hangUp);
    ASSERT_TRUE(sway.ok());
    SwayWindows windows(sway.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(windows.windowList().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, swayPatience);
}

const std::string fullReply = swayReply(oneWindowTree);

INSTANTIATE_TEST_SUITE_P(
    Replies, SwayBrokenReplyTest,
    testing::Values(BrokenReply{"Silent", "", false}, BrokenReply{"HangsUpSilently", "", true},
                    BrokenReply{"WrongMagic", swayFrame("i3-ipx", 2, 4, "{}"), true},
                    BrokenReply{"WrongMessageType", swayReply("{}", 1), true},
                    BrokenReply{"TruncatedThenHangsUp", fullReply.substr(0, fullReply.size() - 20), true},
                    BrokenReply{"TruncatedThenSilent", fullReply.substr(0, fullReply.size() - 20), false},
                    BrokenReply{"HeaderCutShort", fullReply.substr(0, 9), false},
                    BrokenReply{"HugeLength", swayFrame("i3-ipc", 0xffffffffu, 4, "{}"), false},
                    BrokenReply{"NotJson", swayReply("i3-ipc"), true}),
    [](const testing::TestParamInfo<BrokenReply>& info) { return std::string(info.param.name); });

TEST(SwayWindowsSocketTest, NoSocketGivesNothing)
{
    QTemporaryDir dir;
    const std::string missing = dir.path().toStdString() + "/ipc.sock";
    EXPECT_FALSE(SwayWindows(missing).windowList().has_value());
    EXPECT_FALSE(SwayWindows(std::string()).windowList().has_value());
    // Longer than a socket address holds.
    EXPECT_FALSE(SwayWindows("/tmp/" + std::string(200, 'x')).windowList().has_value());

    // The default finds the socket through $SWAYSOCK, and nothing without it.
    const char* saved = std::getenv("SWAYSOCK");
    const std::string previous = saved ? saved : "";
    ::setenv("SWAYSOCK", missing.c_str(), 1);
    EXPECT_FALSE(SwayWindows().windowList().has_value());
    ::unsetenv("SWAYSOCK");
    EXPECT_FALSE(SwayWindows().windowList().has_value());
    {
        ScriptedSwaySocket sway(swayReply(oneWindowTree), true);
        ASSERT_TRUE(sway.ok());
        ::setenv("SWAYSOCK", sway.path().c_str(), 1);
        EXPECT_EQ(SwayWindows().windowList().value_or(std::vector<WindowListEntry>{}).size(), 1u);
    }
    if (saved)
        ::setenv("SWAYSOCK", previous.c_str(), 1);
    else
        ::unsetenv("SWAYSOCK");
}

// The real compositor.

/// A 1280 x 800 output at scale 1 and, to its right, a 3200 x 2000 one at scale 2.
const std::vector<WaylandSession::Output> swayTestOutputs = {{1280, 800, 0, 0, 1}, {3200, 2000, 1280, 0, 2}};

/// sway's con id of the window titled title (depth first, as sway's tree lists it).
std::optional<std::uint32_t> swayConId(const QJsonObject& node, const QString& title)
{
    if (node.contains(QLatin1String("app_id")) && node.value(QLatin1String("name")).toString() == title)
        return static_cast<std::uint32_t>(node.value(QLatin1String("id")).toInteger());
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (const auto found = swayConId(child.toObject(), title))
                return found;
    return std::nullopt;
}

class SwayWindowsSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!WaylandSession::available())
            GTEST_SKIP() << "sway, grim or wtype is not installed (scripts/install-deps installs them)";
        session = std::make_unique<WaylandSession>(WaylandSession::Options{swayTestOutputs});
        ASSERT_TRUE(session->ok()) << session->failure();
    }

    /// A test window on the focused output, once sway has placed it.
    bool start(const std::string& title, const char* color)
    {
        windows.push_back(std::make_unique<BackgroundProcess>(
            MIRROWEN_TESTAPP_BIN,
            std::vector<std::string>{"--title", title, "--geometry", "300x200+0+0", "--color", color},
            session->options()));
        pids[title] = windows.back()->pid();
        return WaylandSession::waitFor([&] { return session->windowRect(title).has_value(); }, 15000);
    }

    bool swaymsg(const std::string& command) { return session->swaymsg({command}).exitCode == 0; }

    /// The colour at a layout point of the first output (scale 1: one device pixel per point).
    QColor firstOutputPixel(int x, int y) const { return session->screenshot("HEADLESS-1").pixelColor(x, y); }

    std::optional<WindowListEntry> listed(const std::vector<WindowListEntry>& entries,
                                          const std::string& title)
    {
        for (const WindowListEntry& e : entries)
            if (e.name == title)
                return e;
        return std::nullopt;
    }

    std::unique_ptr<WaylandSession> session;
    std::vector<std::unique_ptr<BackgroundProcess>> windows;
    std::map<std::string, int> pids;
};

TEST_F(SwayWindowsSessionTest, ListsWindowsAsSwayPlacesAndStacksThem)
{
    ASSERT_TRUE(start("Left", "#ff0000"));
    ASSERT_TRUE(start("Right", "#00ff00"));
    ASSERT_TRUE(swaymsg("focus output HEADLESS-2"));
    ASSERT_TRUE(start("Wide", "#0000ff"));
    ASSERT_TRUE(swaymsg("focus output HEADLESS-1"));
    ASSERT_TRUE(start("Float A", "#ffff00"));
    ASSERT_TRUE(start("Float B", "#ff00ff"));
    // A window just mapped may still commit the size of the tiled place it was first given, which
    // sway then takes for the floating window: the commands are repeated until both keep theirs.
    const auto floatAt = [&](const std::string& title, const QRect& place) {
        if (session->windowRect(title) == place)
            return true;
        swaymsg("[title=\"" + title + "\"] floating enable, resize set " + std::to_string(place.width()) +
                " " + std::to_string(place.height()) + ", move position " + std::to_string(place.x()) + " " +
                std::to_string(place.y()));
        return false;
    };
    ASSERT_TRUE(WaylandSession::waitFor(
        [&] {
            const bool a = floatAt("Float A", QRect(100, 100, 400, 300));
            const bool b = floatAt("Float B", QRect(300, 250, 400, 300));
            return a && b;
        },
        10000))
        << session->swaymsg({"-t", "get_tree"}).out;

    // Found as every client on the session finds it.
    std::string socket;
    for (const auto& [name, value] : session->options().env)
        if (name == "SWAYSOCK")
            socket = value;
    ASSERT_FALSE(socket.empty());
    SwayWindows sway(socket);
    const std::vector<std::string> titles{"Left", "Right", "Wide", "Float A", "Float B"};
    // Where the floating windows overlap, sway draws the one focused last; the list has it first.
    const QPoint overlap(350, 300);
    for (const auto& [top, below, color] : {std::tuple{"Float A", "Float B", QColor(0xff, 0xff, 0x00)},
                                            std::tuple{"Float B", "Float A", QColor(0xff, 0x00, 0xff)}}) {
        SCOPED_TRACE(top);
        ASSERT_TRUE(swaymsg(std::string("[title=\"") + top + "\"] focus"));
        EXPECT_TRUE(WaylandSession::waitFor(
            [&] { return firstOutputPixel(overlap.x(), overlap.y()) == color; }, 10000))
            << firstOutputPixel(overlap.x(), overlap.y()).name().toStdString();
        const std::optional<std::vector<WindowListEntry>> entries = sway.windowList();
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), titles.size());
        EXPECT_EQ((*entries)[0].name, top);
        EXPECT_EQ((*entries)[1].name, below);

        const QJsonObject tree =
            QJsonDocument::fromJson(QByteArray::fromStdString(session->swaymsg({"-r", "-t", "get_tree"}).out))
                .object();
        for (const std::string& title : titles) {
            SCOPED_TRACE(title);
            const std::optional<WindowListEntry> e = listed(*entries, title);
            ASSERT_TRUE(e.has_value());
            const std::optional<QRect> r = session->windowRect(title);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(e->bounds,
                      (Rect{double(r->x()), double(r->y()), double(r->width()), double(r->height())}));
            EXPECT_EQ(e->number, swayConId(tree, QString::fromStdString(title)));
            EXPECT_EQ(e->ownerPID, pids[title]);
            EXPECT_EQ(e->ownerName, "mirrowen_testapp");
            EXPECT_EQ(e->layer, 0);
        }
    }
    // The second output's window in layout coordinates: its logical place, not its 3200 x 2000
    // device pixels.
    const auto entries = sway.windowList();
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(listed(*entries, "Wide")->bounds, (Rect{1280, 0, 1600, 1000}));
}

} // namespace
