// GnomeCaptureStartBench: the capture's start on a real headless GNOME Shell, from the command to the
// complete overlay (every probe of the monitor dimmed), watched through a screen cast of the
// monitor (a frame each time it changes), on one 1920 × 1080 and one 3840 × 2160 monitor, against
// flameshot gui measured the same way on the same session (its picture through GNOME's portal,
// complete when every probe is darkened). Each program runs with all cores, then pinned to two.
#include "support/GnomeSession.h"
#include "support/LineProcess.h"
#include "wlclient/MutterScreenCast.h"
#include "wlclient/WaylandScreen.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int runs = 7;
constexpr unsigned escapeKey = 0xff1b;

std::string captureProgram()
{
    return (std::filesystem::path(MIRROWEN_CAPTURE_DIR) / "mirrowen-capture").string();
}

/// Probes away from the top bar, the hint and the pointer's loupe (the pointer rests in the middle).
std::vector<QPoint> probes(int width, int height)
{
    return {{width / 5, height * 3 / 10},
            {width * 4 / 5, height * 3 / 10},
            {width / 5, height * 7 / 10},
            {width * 4 / 5, height * 7 / 10}};
}

QColor pixelAt(const std::uint8_t* pixels, int stride, QPoint p)
{
    const std::uint8_t* at = pixels + std::size_t(p.y()) * stride + std::size_t(p.x()) * 4;
    return QColor(at[2], at[1], at[0]);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

/// What counts as the program's complete overlay at a probe, against the desktop's colour there.
enum class Look { dimmedByUs, darkened };

bool shows(Look look, const QColor& c, const QColor& desktop)
{
    if (look == Look::dimmedByUs)
        return near(c,
                    QColor(int(desktop.red() * 0.55 + 0.5), int(desktop.green() * 0.55 + 0.5),
                           int(desktop.blue() * 0.55 + 0.5)),
                    4);
    // The desktop seen through a dark veil: every channel the same share of the desktop's, well
    // below it and well above black (a window not yet painted is black, or the desktop itself).
    const int sum = desktop.red() + desktop.green() + desktop.blue();
    const double k = sum > 0 ? double(c.red() + c.green() + c.blue()) / sum : 0;
    return k > 0.2 && k < 0.9 && std::abs(c.red() - desktop.red() * k) <= 6 &&
           std::abs(c.green() - desktop.green() * k) <= 6 && std::abs(c.blue() - desktop.blue() * k) <= 6;
}

struct Figures {
    std::vector<double> ms;
    std::string problem;

    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    std::string list() const
    {
        std::string text;
        for (const double m : ms)
            text += (text.empty() ? "" : ", ") + std::to_string(int(std::lround(m)));
        return text;
    }
};

/// A GNOME Shell with one monitor, the watcher's screen cast of it.
struct Desktop {
    std::unique_ptr<GnomeSession> session;
    std::unique_ptr<MutterScreenCast> watcher;
    QSize size;
    std::string problem;

    explicit Desktop(QSize mode) : size(mode)
    {
        if (!GnomeSession::available()) {
            problem = "gnome-shell is not installed";
            return;
        }
        GnomeSession::Options options;
        options.monitors = {{mode, 1}};
        // GNOME's own wallpaper, as the portal's PNG of a plain colour would cost next to nothing.
        options.wallpaper = true;
        // flameshot runs on X11 only under GNOME: on the shell's Xwayland, as on a real session.
        options.xwayland = GnomeSession::xwaylandAvailable();
        session = std::make_unique<GnomeSession>(options);
        if (!session->ok()) {
            problem = session->failure();
            return;
        }
        for (const auto& [name, value] : session->options().env)
            setenv(name.c_str(), value.c_str(), 1);
        auto connection = WaylandScreen::Connection::open();
        if (auto* message = std::get_if<std::string>(&connection)) {
            problem = *message;
            return;
        }
        auto started = MutterScreenCast::start(std::get<0>(connection)->outputs());
        if (auto* message = std::get_if<std::string>(&started)) {
            problem = *message;
            return;
        }
        watcher = std::move(std::get<std::unique_ptr<MutterScreenCast>>(started));
    }

    /// The desktop's colours at the probes, as the first frame shows them.
    std::vector<QColor> desktopColours;

    /// Waits until every probe passes seen (its colour, the desktop's there).
    bool waitFor(const std::function<bool(const QColor&, const QColor&)>& seen,
                 std::chrono::milliseconds limit)
    {
        return watcher->watch(0, limit, [&](const std::uint8_t* pixels, int width, int height, int stride) {
            if (width != size.width() || height != size.height())
                return false;
            const std::vector<QPoint> points = probes(width, height);
            if (desktopColours.empty())
                for (const QPoint p : points)
                    desktopColours.push_back(pixelAt(pixels, stride, p));
            for (std::size_t i = 0; i < points.size(); ++i)
                if (!seen(pixelAt(pixels, stride, points[i]), desktopColours[i]))
                    return false;
            return true;
        });
    }

    /// The program's starts to its complete overlay, each ended with Escape.
    Figures series(const std::vector<std::string>& command, Look look, bool pinned)
    {
        Figures figures;
        // Mesa's default renderer for the programs measured, as on a user's machine (the tests
        // ask for softpipe).
        ProcessOptions options = session->options();
        std::erase_if(options.env, [](const auto& variable) { return variable.first == "GALLIUM_DRIVER"; });
        // The fast way GNOME hands its frames over, which the user chooses (the portal is the
        // default: the screen cast puts GNOME's sharing indicator into the top bar's picture).
        options.env.push_back({"MIRROWEN_WAYLAND_PIXELS", "screencast"});
        for (int run = 0; run < runs; ++run) {
            if (!waitFor([](const QColor& c, const QColor& desktop) { return near(c, desktop, 3); },
                         std::chrono::seconds(30))) {
                figures.problem = "the desktop did not come back";
                return figures;
            }
            std::vector<std::string> arguments(command.begin() + 1, command.end());
            std::string program = command.front();
            if (pinned) {
                arguments.insert(arguments.begin(), {"-c", "0,1", program});
                program = "/usr/bin/taskset";
            }
            const auto start = Clock::now();
            BackgroundProcess shown(program, arguments, options);
            const bool complete =
                waitFor([&](const QColor& c, const QColor& desktop) { return shows(look, c, desktop); },
                        std::chrono::seconds(20));
            const auto end = Clock::now();
            session->key(escapeKey);
            waitOrStop(shown, 10000);
            if (!complete) {
                figures.problem = command.front() + " never showed its complete overlay";
                return figures;
            }
            figures.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        return figures;
    }
};

void report(const char* figure, const Figures& ours, const Figures& peer, double target, const char* what)
{
    if (!ours.problem.empty()) {
        std::printf("%s: not measured; %s\n", figure, ours.problem.c_str());
        return;
    }
    const double median = ours.median();
    std::printf("%s: %.0f ms (target <= %.0f ms) %s; %s, command to complete overlay, median of %d (%s ms)\n",
                figure, median, target, median <= target ? "ok" : "MISS", what, runs, ours.list().c_str());
    if (!peer.problem.empty()) {
        std::printf("%s-vs-flameshot: not measured; %s\n", figure, peer.problem.c_str());
        return;
    }
    const double ratio = median / peer.median();
    std::printf(
        "%s-vs-flameshot: %.2f x (target <= 0.25 x) %s; flameshot gui %.0f ms (%s ms) on the same session\n",
        figure, ratio, ratio <= 0.25 ? "ok" : "MISS", peer.median(), peer.list().c_str());
}

void measure(benchmark::State& state, QSize mode, double target, const char* figure)
{
    for (auto _ : state) {
        Desktop desktop(mode);
        if (!desktop.problem.empty()) {
            state.SkipWithError(desktop.problem.c_str());
            std::printf("%s: not measured; %s\n", figure, desktop.problem.c_str());
            return;
        }
        for (const bool pinned : {false, true}) {
            const Figures ours = desktop.series({captureProgram(), "--out", "/tmp/mirrowen-gnome-bench.png"},
                                                Look::dimmedByUs, pinned);
            const Figures peer = desktop.series({"/usr/bin/flameshot", "gui"}, Look::darkened, pinned);
            const std::string name = std::string(figure) + (pinned ? "-two-cpus" : "");
            report(name.c_str(), ours, peer, target,
                   (std::string("mirrowen-capture (MIRROWEN_WAYLAND_PIXELS=screencast) on a headless GNOME "
                                "Shell 43, one ") +
                    std::to_string(mode.width()) + " x " + std::to_string(mode.height()) + " monitor" +
                    (pinned ? ", pinned to two CPUs" : ""))
                       .c_str());
            std::fflush(stdout);
            state.SetIterationTime(ours.median() / 1000);
        }
    }
}

void BM_GnomeCaptureStart1080(benchmark::State& state)
{
    measure(state, QSize(1920, 1080), 500, "gnome-capture-start-1080");
}
BENCHMARK(BM_GnomeCaptureStart1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_GnomeCaptureStart2160(benchmark::State& state)
{
    measure(state, QSize(3840, 2160), 700, "gnome-capture-start-2160");
}
BENCHMARK(BM_GnomeCaptureStart2160)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
