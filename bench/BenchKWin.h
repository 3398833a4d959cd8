// BenchKWin: a headless KDE Plasma compositor (the tests' KWinSession: kwin_wayland on its virtual
// backend, OpenGL in software) for the start benchmarks, as a DesktopProbe desktop. Each output
// shows the bench desktop's picture at its device pixels, painted by a window of its own, and the
// patches (corners and edge middles: Spectacle's help covers the middle) are read through KWin's
// own screenshot interface, one small area each, all asked at once.
#pragma once

#include "BenchSupport.h"
#include "DesktopProbe.h"
#include "support/KWinSession.h"
#include "wlclient/SessionBus.h"

#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace BenchKWin {

using DesktopProbe::Clock;
using DesktopProbe::patchSize;
using DesktopProbe::Pixels;
using DesktopProbe::Sweep;

class KWinDesktop {
public:
    static constexpr auto sweepPause = std::chrono::microseconds(5000);

    /// Outputs of width × height device pixels at these scales, side by side; pictureProgram
    /// paints the desktop's picture ("--plain", "--left NAME=X"); entries are desktop entries of
    /// programs KWin should let use its screenshot interface.
    KWinDesktop(int width, int height, std::vector<int> scales, const std::string& pictureProgram,
                std::vector<std::string> entries)
        : width(width), height(height), scales(std::move(scales))
    {
        if (!KWinSession::available()) {
            problem = "kwin_wayland (or kscreen-doctor) is not installed";
            return;
        }
        BenchSupport::ensureApplication();
        KWinSession::Options options;
        options.width = width;
        options.height = height;
        options.scales = this->scales;
        options.desktopEntries = std::move(entries);
        // The pointer rests on the last column of the first output, which no window covers (a
        // capture would highlight the window under it) and no patch reads.
        for (std::size_t i = 0, x = 0; i < this->scales.size();
             x += std::size_t(width / this->scales[i]), ++i)
            options.windows.push_back(
                {pictureTitle(i),
                 QRect(int(x), 0, width / this->scales[i] - (i == 0 ? 1 : 0), height / this->scales[i])});
        session = std::make_unique<KWinSession>(options);
        if (!session->ok()) {
            problem = "KWin did not start: " + session->failure();
            return;
        }
        for (std::size_t i = 0; i < this->scales.size(); ++i)
            for (const auto& [px, py] : DesktopProbe::patchCorners(width - patchSize, height)) {
                // Spectacle shows its help in the middle of each output until a selection starts.
                if (px == (width - patchSize) / 2 - patchSize / 2 && py == height / 2 - patchSize / 2)
                    continue;
                if (px % this->scales[i] != 0 || py % this->scales[i] != 0 ||
                    patchSize % this->scales[i] != 0) {
                    problem = "a patch does not start on a logical pixel";
                    return;
                }
                patches.push_back({i, px, py});
                Pixels picture;
                for (int y = 0; y < patchSize; ++y)
                    for (int x = 0; x < patchSize; ++x)
                        picture[std::size_t(y * patchSize + x)] =
                            DesktopProbe::desktopPixel((int(i) * width + px + x) % DesktopProbe::pictureTile,
                                                       (py + y) % DesktopProbe::pictureTile);
                expected.push_back(picture);
            }
        // This process's own reads go to the session's bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", session->busAddress().c_str(), 1);
        auto opened = SessionBus::open(std::chrono::seconds(5));
        if (auto* reason = std::get_if<std::string>(&opened)) {
            problem = *reason;
            return;
        }
        bus = std::move(std::get<SessionBus::Bus>(opened));
        // The picture, on windows placed by their titles.
        std::vector<std::string> arguments{"--plain"};
        for (std::size_t i = 0; i < this->scales.size(); ++i)
            arguments.insert(arguments.end(),
                             {"--left", KWinSession::outputName(i) + "=" + std::to_string(int(i) * width)});
        ProcessOptions shown = session->options();
        picture = std::make_unique<BackgroundProcess>(pictureProgram, arguments, shown);
        const auto asked = Clock::now();
        for (;;) {
            const auto now = sweep();
            if (now && std::equal(now->pixels.begin(), now->pixels.end(), expected.begin(),
                                  DesktopProbe::samePixels))
                break;
            if (DesktopProbe::millisecondsSince(asked) > 20000) {
                problem = "the outputs do not show the desktop picture at their device pixels";
                return;
            }
            ::usleep(20000);
        }
        session->pointerMove(session->outputRect(0).right(), height / 4);
    }

    bool ok() const { return problem.empty(); }
    std::size_t monitorCount() const { return scales.size(); }
    std::size_t monitorOf(std::size_t patch) const { return patches[patch].output; }

    /// Every patch asked of KWin at once (CaptureArea at native resolution, 256 bytes each,
    /// which a pipe holds whole); none when KWin refuses one or stays silent for a second.
    std::optional<Sweep> sweep()
    {
        if (!bus)
            return std::nullopt;
        struct Asked {
            int fd = -1;
            SessionBus::Slot slot;
            SessionBus::Message answer;
        };
        std::vector<Asked> asked(patches.size());
        bool sent = true;
        for (std::size_t i = 0; i < patches.size() && sent; ++i) {
            const Patch& p = patches[i];
            const int scale = scales[p.output];
            const QRect place = session->outputRect(p.output);
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                sent = false;
                break;
            }
            asked[i].fd = ends[0];
            sd_bus_message* call = nullptr;
            int made =
                sd_bus_message_new_method_call(bus.get(), &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                               "org.kde.KWin.ScreenShot2", "CaptureArea");
            if (made >= 0)
                made = sd_bus_message_append(call, "iiuua{sv}h", place.x() + p.x / scale,
                                             place.y() + p.y / scale, unsigned(patchSize / scale),
                                             unsigned(patchSize / scale), 2, "include-cursor", "b", 0,
                                             "native-resolution", "b", 1, ends[1]);
            if (made >= 0)
                made = SessionBus::callAsync(bus.get(), call, asked[i].slot, asked[i].answer,
                                             std::chrono::seconds(1));
            sd_bus_message_unref(call);
            ::close(ends[1]);
            sent = made >= 0;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        const bool answered = sent && SessionBus::processUntil(bus.get(), deadline, [&] {
                                          for (const Asked& a : asked)
                                              if (!a.answer)
                                                  return false;
                                          return true;
                                      }) == SessionBus::Waited::done;
        const auto at = Clock::now();
        Sweep result;
        bool good = answered;
        for (Asked& a : asked) {
            Pixels pixels{};
            if (good && !sd_bus_message_is_method_error(a.answer.get(), nullptr)) {
                std::size_t have = 0;
                auto* bytes = reinterpret_cast<char*>(pixels.data());
                while (have < sizeof pixels) {
                    const ssize_t got = ::read(a.fd, bytes + have, sizeof pixels - have);
                    if (got <= 0)
                        break;
                    have += std::size_t(got);
                }
                good = have == sizeof pixels;
            } else {
                good = false;
            }
            if (a.fd >= 0)
                ::close(a.fd);
            result.pixels.push_back(pixels);
            result.shownAt.push_back(at);
        }
        if (!good)
            return std::nullopt;
        return result;
    }

    std::vector<std::string> programEnvironment() const
    {
        std::vector<std::string> environment;
        for (const auto& [name, value] : session->options().env)
            if (name != "XDG_RUNTIME_DIR")
                environment.push_back(name + "=" + value);
        return environment;
    }
    std::vector<std::string> removedEnvironment() const
    {
        static const std::string sessionType = "XDG_SESSION_TYPE";
        std::vector<std::string> removed = session->options().unset;
        removed.push_back(sessionType);
        return removed;
    }
    /// Spectacle shows its frozen picture smoothed on a 2× output: a patch counts as dimmed when
    /// every pixel changed, it is not one flat colour, and each channel's mean fell to between 5
    /// and 92 % of what it was; the same test for every program.
    bool dimmed(const Pixels& before, const Pixels& now) const
    {
        for (std::size_t i = 0; i < now.size(); ++i)
            if (((before[i] ^ now[i]) & 0xffffff) == 0)
                return false;
        bool flat = true;
        for (std::size_t i = 1; i < now.size(); ++i)
            flat = flat && ((now[i] ^ now[0]) & 0xffffff) == 0;
        if (flat)
            return false;
        for (const int shift : {0, 8, 16}) {
            double was = 0, is = 0;
            for (std::size_t i = 0; i < now.size(); ++i) {
                was += double((before[i] >> shift) & 0xff);
                is += double((now[i] >> shift) & 0xff);
            }
            if (was <= 0 || is < 0.05 * was || is > 0.92 * was)
                return false;
        }
        return true;
    }

    void pressEscape() { session->key("Escape"); }

    KWinSession& kwin() { return *session; }
    /// Where each output's picture starts in the desktop picture, for a program that paints it.
    std::vector<std::string> pictureLefts() const
    {
        std::vector<std::string> arguments;
        for (std::size_t i = 0; i < scales.size(); ++i)
            arguments.insert(arguments.end(),
                             {"--left", KWinSession::outputName(i) + "=" + std::to_string(int(i) * width)});
        return arguments;
    }

    std::string problem;

    /// The title of the window that shows the picture on the index-th output.
    static std::string pictureTitle(std::size_t index)
    {
        return "MirrowenBenchPicture-" + KWinSession::outputName(index);
    }

private:
    struct Patch {
        std::size_t output;
        int x; // device pixels of the output
        int y;
    };

    int width;
    int height;
    std::vector<int> scales;
    std::unique_ptr<KWinSession> session;
    SessionBus::Bus bus;
    std::unique_ptr<BackgroundProcess> picture;
    std::vector<Patch> patches;
    std::vector<Pixels> expected;
};

} // namespace BenchKWin
