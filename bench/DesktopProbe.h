// DesktopProbe: a program's overlay timed from the program's start to the moment it is complete on
// every monitor, as a person sees it: small patches spread over each monitor are read again and
// again until every one of them shows the desktop picture dimmed. Knows no display system: a
// desktop (an X server, a Wayland compositor) reads the patches and presses the keys.
#pragma once

#include "BenchX.h"

#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DesktopProbe {

using BenchX::Clock;
using BenchX::millisecondsSince;

/// One run: start, show, Escape and the end.
constexpr int runLimitMs = 20000;
/// Runs measured, after one warm-up run.
constexpr int timedRuns = 5;
constexpr int patchSize = 8;

using Pixels = std::array<std::uint32_t, patchSize * patchSize>;

/// The desktop picture at x, y (0x00RRGGBB): each channel a zigzag ramp across the screen at its own
/// angle, between 80 and 249, so that neighbouring pixels differ, no patch is one flat colour and
/// dimming changes every pixel. Desktops tile it 1024 pixels square from their top left corner.
inline std::uint32_t desktopPixel(int x, int y)
{
    const auto ramp = [](int v) {
        const int t = v % 340;
        return std::uint32_t(80 + (t < 170 ? t : 339 - t));
    };
    return ramp(3 * x + y) << 16 | ramp(x + 2 * y + 57) << 8 | ramp(2 * x + 3 * y + 113);
}

constexpr int pictureTile = 1024;

/// The top left corners of the patches of a monitor of width x height: its corners, edge middles
/// and middle; the bottom right one is where a paint band by band ends.
inline std::vector<std::pair<int, int>> patchCorners(int width, int height)
{
    std::vector<std::pair<int, int>> corners;
    for (const int y : {0, height / 2 - patchSize / 2, height - patchSize})
        for (const int x : {0, width / 2 - patchSize / 2, width - patchSize})
            corners.emplace_back(x, y);
    return corners;
}

/// Whether a patch shows what it showed before, darkened: every pixel changed, and in each
/// channel the new value is the old one scaled by a factor between 0.05 and 0.9 plus a constant
/// (a translucent dark layer), within rounding. A window that is not painted yet, one flat colour,
/// or a part painted only partly does not pass.
inline bool dimmedFrom(const Pixels& before, const Pixels& now)
{
    for (std::size_t i = 0; i < now.size(); ++i)
        if (((before[i] ^ now[i]) & 0xffffff) == 0)
            return false;
    for (const int shift : {0, 8, 16}) {
        const auto channel = [shift](std::uint32_t pixel) { return double((pixel >> shift) & 0xff); };
        double meanBefore = 0, meanNow = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            meanBefore += channel(before[i]);
            meanNow += channel(now[i]);
        }
        meanBefore /= double(now.size());
        meanNow /= double(now.size());
        double covariance = 0, variance = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            covariance += (channel(before[i]) - meanBefore) * (channel(now[i]) - meanNow);
            variance += (channel(before[i]) - meanBefore) * (channel(before[i]) - meanBefore);
        }
        if (variance == 0)
            return false;
        const double scale = covariance / variance;
        const double offset = meanNow - scale * meanBefore;
        if (scale < 0.05 || scale > 0.9)
            return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (std::abs(channel(now[i]) - (scale * channel(before[i]) + offset)) > 3)
                return false;
    }
    return true;
}

inline bool samePixels(const Pixels& a, const Pixels& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (((a[i] ^ b[i]) & 0xffffff) != 0)
            return false;
    return true;
}

/// Whether a patch shows what it showed before, dimmed, as the desktop judges it (a desktop whose
/// programs scale their frozen pictures may take a looser test), else as dimmedFrom does.
template <typename D> bool shownDimmed(const D& desktop, const Pixels& before, const Pixels& now)
{
    if constexpr (requires { desktop.dimmed(before, now); })
        return desktop.dimmed(before, now);
    else
        return dimmedFrom(before, now);
}

/// Every patch read once: its pixels, and when each was on screen as read.
struct Sweep {
    std::vector<Pixels> pixels;
    std::vector<Clock::time_point> shownAt;
};

/// What the runs need of a desktop: the patches read at once (nothing when the desktop did not
/// answer), the monitor of each patch, the environment of a program shown there ("NAME=value"
/// entries added, names removed), one press of Escape, and how long to pause between sweeps.
template <typename D>
concept Desktop = requires(D& desktop, const D& shown, std::size_t patch)
{
    {
        desktop.sweep()
        } -> std::same_as<std::optional<Sweep>>;
    {
        shown.monitorCount()
        } -> std::same_as<std::size_t>;
    {
        shown.monitorOf(patch)
        } -> std::same_as<std::size_t>;
    {
        shown.programEnvironment()
        } -> std::same_as<std::vector<std::string>>;
    {
        shown.removedEnvironment()
        } -> std::same_as<std::vector<std::string>>;
    desktop.pressEscape();
    {
        D::sweepPause
        } -> std::convertible_to<std::chrono::microseconds>;
    {
        shown.ok()
        } -> std::same_as<bool>;
    {
        shown.problem
        } -> std::convertible_to<std::string>;
};

/// What one start showed, in milliseconds since the program started.
struct Appearance {
    /// Every monitor changed somewhere.
    double firstPaintMs = 0;
    /// Every monitor complete.
    double completeMs = 0;
    /// The first monitor complete to the last.
    double spreadMs = 0;
    /// The longest time between two sweeps of the patches.
    double longestGapMs = 0;
    /// Watched for the final look (watchFinalLook): every patch of every monitor shows what it
    /// shows once the picture has settled, and stays so; completeMs is then the same at 90 % of
    /// them.
    double everyPatchMs = 0;
    /// Watched for the final look: finalLookShare of the patches of every monitor show the
    /// desktop dimmed (the freeze, chrome or not).
    double dimmedMs = 0;
};

/// One run: what it showed (nothing when it did not complete), how the program ended (its exit
/// code, -1 after a signal) and what went wrong.
struct Watched {
    std::optional<Appearance> shown;
    std::optional<int> exitCode;
    std::string problem;
};

/// The end of a run: presses Escape until the program ends (it is killed once the run has lasted
/// runLimitMs), takes its exit code and waits until the desktop shows what it showed before.
template <Desktop D>
void finishRun(D& desktop, const std::string& program, pid_t process, Clock::time_point started,
               const std::vector<Pixels>& before, bool ended, int status, Watched& watched)
{
    // The first presses may come before the keyboard is grabbed.
    while (!ended && millisecondsSince(started) < runLimitMs) {
        desktop.pressEscape();
        for (int wait = 0; wait < 10 && !ended; ++wait) {
            ended = ::waitpid(process, &status, WNOHANG) == process;
            if (!ended)
                ::usleep(20000);
        }
    }
    if (!ended) {
        ::kill(process, SIGKILL);
        ::waitpid(process, nullptr, 0);
        watched.problem = program + (watched.shown ? "" : " showed no complete overlay and") +
                          " did not end within " + std::to_string(runLimitMs / 1000) + " s";
        return;
    }
    watched.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!watched.shown) {
        watched.problem = program + " ended or timed out before the overlay was complete on every monitor";
        return;
    }
    // The next run starts from the desktop.
    const auto back = Clock::now();
    for (;;) {
        const auto now = desktop.sweep();
        if (now && std::equal(now->pixels.begin(), now->pixels.end(), before.begin(), samePixels))
            break;
        if (millisecondsSince(back) > 5000) {
            watched.problem = "the overlay stayed on screen after " + program + " ended";
            break;
        }
        ::usleep(5000);
    }
}

/// Starts program on the desktop, sweeps the patches until every monitor shows the desktop
/// dimmed, then presses Escape until the program ends and waits until the desktop is back. A
/// monitor's time is when the latest of its patches was on screen as read. The whole run is
/// limited to runLimitMs; a program still running then is killed.
template <Desktop D>
Watched watchStart(D& desktop, const std::string& program, const std::vector<std::string>& arguments,
                   std::vector<std::string> environment)
{
    Watched watched;
    const auto before = desktop.sweep();
    if (!before) {
        watched.problem = "the screen could not be read";
        return watched;
    }
    const std::vector<std::string> own = desktop.programEnvironment();
    environment.insert(environment.end(), own.begin(), own.end());
    const auto started = Clock::now();
    const pid_t process = BenchX::start(program, arguments, environment, desktop.removedEnvironment());
    if (process < 0) {
        watched.problem = program + " did not start";
        return watched;
    }
    const std::size_t count = desktop.monitorCount();
    std::vector<double> changed(count, -1), complete(count, -1);
    const auto pending = [](const std::vector<double>& times) {
        return std::any_of(times.begin(), times.end(), [](double t) { return t < 0; });
    };
    double longestGap = 0;
    auto lastSweep = started;
    int status = 0;
    bool ended = false;
    while (pending(complete) && millisecondsSince(started) < runLimitMs) {
        const auto now = desktop.sweep();
        longestGap = std::max(longestGap, millisecondsSince(lastSweep));
        lastSweep = Clock::now();
        if (!now)
            break;
        std::vector<bool> anyChanged(count, false), allDimmed(count, true);
        std::vector<Clock::time_point> shownAt(count, started);
        for (std::size_t i = 0; i < now->pixels.size(); ++i) {
            const std::size_t monitor = desktop.monitorOf(i);
            anyChanged[monitor] = anyChanged[monitor] || !samePixels(before->pixels[i], now->pixels[i]);
            allDimmed[monitor] =
                allDimmed[monitor] && shownDimmed(desktop, before->pixels[i], now->pixels[i]);
            shownAt[monitor] = std::max(shownAt[monitor], now->shownAt[i]);
        }
        for (std::size_t m = 0; m < count; ++m) {
            const double at = std::chrono::duration<double, std::milli>(shownAt[m] - started).count();
            if (changed[m] < 0 && anyChanged[m])
                changed[m] = at;
            if (complete[m] < 0 && allDimmed[m])
                complete[m] = at;
        }
        if (::waitpid(process, &status, WNOHANG) == process) {
            ended = true;
            break;
        }
        if (D::sweepPause.count() > 0)
            ::usleep(useconds_t(std::chrono::microseconds(D::sweepPause).count()));
    }
    if (!pending(complete))
        watched.shown = Appearance{*std::max_element(changed.begin(), changed.end()),
                                   *std::max_element(complete.begin(), complete.end()),
                                   *std::max_element(complete.begin(), complete.end()) -
                                       *std::min_element(complete.begin(), complete.end()),
                                   longestGap};
    finishRun(desktop, program, process, started, before->pixels, ended, status, watched);
    return watched;
}

/// The final look's patches of a monitor of width x height: 35, at the middles of a grid of
/// seven columns and five rows, the middle one at the monitor's middle.
inline std::vector<std::pair<int, int>> gridCorners(int width, int height)
{
    std::vector<std::pair<int, int>> corners;
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 7; ++column)
            corners.emplace_back((2 * column + 1) * width / 14 - patchSize / 2,
                                 (2 * row + 1) * height / 10 - patchSize / 2);
    return corners;
}

/// Time between the final look's sweeps.
constexpr auto finalLookPause = std::chrono::milliseconds(10);
/// The picture has settled once no patch has changed for this long.
constexpr double settleMs = 600;
/// The share of a monitor's patches that must show their settled look.
constexpr double finalLookShare = 0.9;

/// Starts program on the desktop and sweeps the patches about every 10 ms until the picture has
/// settled: nothing changed for settleMs, and on every monitor at least finalLookShare of the
/// patches differ from the desktop. completeMs is the first sweep from which on, in every later
/// sweep, finalLookShare of the patches of every monitor show their settled look; everyPatchMs
/// the same for all of them; firstPaintMs the first sweep with a change on every monitor. Then
/// Escape, as watchStart.
template <Desktop D>
Watched watchFinalLook(D& desktop, const std::string& program, const std::vector<std::string>& arguments,
                       std::vector<std::string> environment)
{
    Watched watched;
    const auto before = desktop.sweep();
    if (!before) {
        watched.problem = "the screen could not be read";
        return watched;
    }
    const std::vector<std::string> own = desktop.programEnvironment();
    environment.insert(environment.end(), own.begin(), own.end());
    const auto started = Clock::now();
    const pid_t process = BenchX::start(program, arguments, environment, desktop.removedEnvironment());
    if (process < 0) {
        watched.problem = program + " did not start";
        return watched;
    }
    const std::size_t count = desktop.monitorCount();
    std::vector<std::size_t> patchesOf(count, 0);
    for (std::size_t i = 0; i < before->pixels.size(); ++i)
        ++patchesOf[desktop.monitorOf(i)];
    const auto msAt = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - started).count();
    };
    std::vector<Sweep> sweeps;
    double lastChangeMs = 0;
    double longestGap = 0;
    auto lastSweep = started;
    int status = 0;
    bool ended = false;
    bool settled = false;
    while (!settled && millisecondsSince(started) < runLimitMs) {
        auto now = desktop.sweep();
        longestGap = std::max(longestGap, millisecondsSince(lastSweep));
        lastSweep = Clock::now();
        if (!now)
            break;
        const Sweep& previous = sweeps.empty() ? *before : sweeps.back();
        if (!std::equal(now->pixels.begin(), now->pixels.end(), previous.pixels.begin(), samePixels))
            lastChangeMs = millisecondsSince(started);
        sweeps.push_back(std::move(*now));
        std::vector<std::size_t> differing(count, 0);
        for (std::size_t i = 0; i < before->pixels.size(); ++i)
            differing[desktop.monitorOf(i)] += samePixels(before->pixels[i], sweeps.back().pixels[i]) ? 0 : 1;
        bool shown = true;
        for (std::size_t m = 0; m < count; ++m)
            shown = shown && double(differing[m]) >= finalLookShare * double(patchesOf[m]);
        settled = shown && millisecondsSince(started) - lastChangeMs >= settleMs;
        if (::waitpid(process, &status, WNOHANG) == process) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(finalLookPause);
    }
    if (settled) {
        const Sweep& last = sweeps.back();
        // For each share: walking back from the settled sweep, the earliest sweep from which on
        // every monitor held it; a monitor's time is when its latest patch was on screen.
        const auto since = [&](double share, std::vector<double>* perMonitor) {
            std::size_t from = sweeps.size() - 1;
            std::vector<std::size_t> monitorFrom(count, from);
            std::vector<bool> broken(count, false);
            for (std::size_t k = sweeps.size(); k-- > 0;) {
                std::vector<std::size_t> same(count, 0);
                for (std::size_t i = 0; i < last.pixels.size(); ++i)
                    same[desktop.monitorOf(i)] += samePixels(sweeps[k].pixels[i], last.pixels[i]) ? 1 : 0;
                for (std::size_t m = 0; m < count; ++m) {
                    broken[m] = broken[m] || double(same[m]) < share * double(patchesOf[m]) - 1e-9;
                    if (!broken[m])
                        monitorFrom[m] = k;
                }
                if (std::all_of(broken.begin(), broken.end(), [](bool b) { return b; }))
                    break;
            }
            double latest = 0;
            for (std::size_t m = 0; m < count; ++m) {
                Clock::time_point at = started;
                for (std::size_t i = 0; i < last.pixels.size(); ++i)
                    if (desktop.monitorOf(i) == m)
                        at = std::max(at, sweeps[monitorFrom[m]].shownAt[i]);
                if (perMonitor)
                    perMonitor->push_back(msAt(at));
                latest = std::max(latest, msAt(at));
            }
            return latest;
        };
        std::vector<double> monitors;
        Appearance appearance;
        for (const Sweep& sweep : sweeps) {
            std::vector<std::size_t> dimmed(count, 0);
            for (std::size_t i = 0; i < sweep.pixels.size(); ++i)
                dimmed[desktop.monitorOf(i)] += dimmedFrom(before->pixels[i], sweep.pixels[i]) ? 1 : 0;
            bool all = true;
            for (std::size_t m = 0; m < count; ++m)
                all = all && double(dimmed[m]) >= finalLookShare * double(patchesOf[m]);
            if (all) {
                appearance.dimmedMs = msAt(*std::max_element(sweep.shownAt.begin(), sweep.shownAt.end()));
                break;
            }
        }
        appearance.completeMs = since(finalLookShare, &monitors);
        appearance.everyPatchMs = since(1.0, nullptr);
        appearance.spreadMs = *std::max_element(monitors.begin(), monitors.end()) -
                              *std::min_element(monitors.begin(), monitors.end());
        appearance.longestGapMs = longestGap;
        for (const Sweep& sweep : sweeps) {
            std::vector<bool> changed(count, false);
            for (std::size_t i = 0; i < sweep.pixels.size(); ++i)
                changed[desktop.monitorOf(i)] =
                    changed[desktop.monitorOf(i)] || !samePixels(before->pixels[i], sweep.pixels[i]);
            if (std::all_of(changed.begin(), changed.end(), [](bool c) { return c; })) {
                appearance.firstPaintMs = msAt(*std::max_element(sweep.shownAt.begin(), sweep.shownAt.end()));
                break;
            }
        }
        watched.shown = appearance;
    }
    finishRun(desktop, program, process, started, before->pixels, ended, status, watched);
    return watched;
}

/// What a run waits for: every monitor showing the desktop dimmed (watchStart), or the final look
/// settled (watchFinalLook).
enum class Criterion { dimmed, finalLook };

template <Desktop D>
Watched watch(Criterion criterion, D& desktop, const std::string& program,
              const std::vector<std::string>& arguments, std::vector<std::string> environment)
{
    return criterion == Criterion::dimmed
               ? watchStart(desktop, program, arguments, std::move(environment))
               : watchFinalLook(desktop, program, arguments, std::move(environment));
}

/// The timed runs of one program on one desktop (the warm-up left out), or why there are none.
struct Series {
    std::vector<Appearance> runs;
    std::string problem;

    bool ok() const { return problem.empty() && !runs.empty(); }
    template <typename Field> double median(Field field) const
    {
        std::vector<double> values;
        for (const Appearance& run : runs)
            values.push_back(run.*field);
        return BenchX::median(values);
    }
    /// The values of every run, for the spread: "212 / 230 / 251 / 260 / 262".
    template <typename Field> std::string list(Field field, int decimals = 0) const
    {
        std::vector<double> values;
        for (const Appearance& run : runs)
            values.push_back(run.*field);
        std::sort(values.begin(), values.end());
        std::string text;
        for (const double value : values) {
            char number[32];
            std::snprintf(number, sizeof number, "%.*f", decimals, value);
            text += (text.empty() ? "" : " / ") + std::string(number);
        }
        return text;
    }
};

/// The capture program (mirrowen-capture) on the desktop with the flags a desktop's shortcut
/// gives it: a warm-up run, then the timed runs. Every run must end with 10 (Escape's cancel) and
/// leave its runtime folder empty. Further arguments follow the shortcut's.
template <Desktop D>
Series captureSeries(D& desktop, const std::string& capture, const std::vector<std::string>& further = {},
                     Criterion criterion = Criterion::dimmed)
{
    Series series;
    if (!desktop.ok()) {
        series.problem = desktop.problem;
        return series;
    }
    const QTemporaryDir runtime;
    const std::string folder = runtime.path().toStdString();
    for (int run = 0; run <= timedRuns; ++run) {
        std::vector<std::string> arguments{"--out", folder + "/out.png"};
        arguments.insert(arguments.end(), further.begin(), further.end());
        const Watched watched = watch(criterion, desktop, capture, arguments, {"XDG_RUNTIME_DIR=" + folder});
        std::error_code ignored;
        if (!watched.problem.empty())
            series.problem = watched.problem;
        else if (watched.exitCode != 10)
            series.problem = "mirrowen-capture ended with " + std::to_string(watched.exitCode.value_or(-1)) +
                             " instead of 10";
        else if (!std::filesystem::is_empty(folder, ignored))
            series.problem = "mirrowen-capture left files in its runtime folder";
        if (!series.problem.empty())
            return series;
        if (run > 0)
            series.runs.push_back(*watched.shown);
    }
    return series;
}

} // namespace DesktopProbe
