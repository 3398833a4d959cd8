// FcitxSession: a desktop's input method for one test: fcitx5 with pinyin on an X or a Wayland
// session, with a session bus and a home of its own (profile, settings, pinyin history), and the
// environment that points a program at it. Never touches the user's own bus, home or input method.
#pragma once

#include "support/FileBytes.h"
#include "support/Process.h"
#include "support/WaylandSession.h"
#include "support/XSession.h"

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FcitxSession {
public:
    /// Starts the bus and fcitx5 for programs on x; ok() once fcitx5 answers on the bus. What the
    /// Qt front end and the candidate window need, and nothing that would reach out to other
    /// services (notifications, tray, Wayland) or write other front ends' files.
    explicit FcitxSession(const XSession& x)
        : FcitxSession(x.options(), "xcb,keyboard,dbus,dbusfrontend,classicui,pinyin,punctuation")
    {
    }

    /// The same for programs on a Wayland session. Qt's Wayland platform speaks no input-method
    /// protocol that sway offers (sway has text-input v3, Qt 6.4 v1, v2 and its own v4): Qt
    /// programs reach fcitx5 through its D-Bus front end alone, and fcitx5 needs no display: the
    /// Qt front end then draws the candidate window itself.
    explicit FcitxSession(const WaylandSession& w)
        : FcitxSession(w.options(), "keyboard,dbus,dbusfrontend,pinyin,punctuation")
    {
    }

    /// fcitx5 first: it saves its state on the way out, and the bus is its line to the programs.
    ~FcitxSession()
    {
        if (fcitx)
            fcitx->stop();
        if (bus)
            bus->stop();
    }

    FcitxSession(const FcitxSession&) = delete;
    FcitxSession& operator=(const FcitxSession&) = delete;

    bool ok() const { return started; }
    int pid() const { return fcitx ? fcitx->pid() : -1; }

    /// A program in this desktop session that has chosen no input method.
    ProcessOptions environment() const
    {
        ProcessOptions o = displayOptions;
        o.env.emplace_back("HOME", home.path().toStdString());
        o.env.emplace_back("XDG_CONFIG_HOME", path("config"));
        o.env.emplace_back("XDG_DATA_HOME", path("data"));
        o.env.emplace_back("XDG_CACHE_HOME", path("cache"));
        o.env.emplace_back("XDG_RUNTIME_DIR", path("runtime"));
        o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("bus"));
        for (const char* name : {"QT_IM_MODULE", "XMODIFIERS", "GTK_IM_MODULE", "AT_SPI_BUS_ADDRESS"})
            o.unset.emplace_back(name);
        return o;
    }

    /// A program that types through fcitx5, as a desktop session with fcitx5 sets it up (Qt reads
    /// QT_IM_MODULE; XMODIFIERS is for XIM clients).
    ProcessOptions inputMethodEnvironment() const
    {
        ProcessOptions o = environment();
        const auto chosen = [](const std::string& name) {
            return name == "QT_IM_MODULE" || name == "XMODIFIERS";
        };
        o.unset.erase(std::remove_if(o.unset.begin(), o.unset.end(), chosen), o.unset.end());
        o.env.emplace_back("QT_IM_MODULE", "fcitx");
        o.env.emplace_back("XMODIFIERS", "@im=fcitx");
        return o;
    }

    /// fcitx5-remote with arguments, as a user would run it in this session.
    ProcessResult remote(const std::vector<std::string>& arguments) const
    {
        ProcessOptions o = environment();
        o.timeoutMs = 10000;
        return runProcess("/usr/bin/fcitx5-remote", arguments, o);
    }

    /// The focused field's state: 0 no field has fcitx5's focus, 1 typing plain keys, 2 the input
    /// method composes; absent when fcitx5 does not answer.
    std::optional<int> state() const
    {
        const ProcessResult r = remote({});
        if (r.exitCode != 0 || r.out.empty() || r.out[0] < '0' || r.out[0] > '2')
            return std::nullopt;
        return r.out[0] - '0';
    }

    /// The focused field's input method ("keyboard-us", "pinyin").
    std::string inputMethod() const
    {
        std::string name = remote({"-n"}).out;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        return name;
    }

private:
    /// fcitx5 with only the add-ons named (comma-separated) for programs in display's environment.
    FcitxSession(ProcessOptions display, const std::string& addons) : displayOptions(std::move(display))
    {
        if (!home.isValid() || !writeFiles())
            return;
        const std::string socket = path("bus");
        bus = std::make_unique<BackgroundProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--nofork", "--config-file=" + path("bus.conf")});
        if (!pollUntil([&] { return std::filesystem::is_socket(socket); }, 10000))
            return;
        fcitx = std::make_unique<BackgroundProcess>(
            "/usr/bin/fcitx5", std::vector<std::string>{"--disable", "all", "--enable", addons},
            environment());
        started = pollUntil([&] { return remote({}).exitCode == 0; }, 15000);
    }

    std::string path(const std::string& name) const
    {
        return home.filePath(QString::fromStdString(name)).toStdString();
    }

    bool writeFiles() const
    {
        for (const char* dir : {"config/fcitx5", "data", "cache", "runtime"})
            std::filesystem::create_directories(path(dir));
        std::filesystem::permissions(path("runtime"), std::filesystem::perms::owner_all);
        // A bus that activates nothing: fcitx5-remote must not start a second fcitx5 elsewhere.
        writeFile(path("bus.conf"),
                  "<busconfig><type>session</type><listen>unix:path=" + path("bus") +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        // One group: plain US keys when off, pinyin when on; Ctrl+Space switches.
        writeFile(path("config/fcitx5/profile"), "[Groups/0]\n"
                                                 "Name=Default\n"
                                                 "Default Layout=us\n"
                                                 "DefaultIM=pinyin\n"
                                                 "\n"
                                                 "[Groups/0/Items/0]\n"
                                                 "Name=keyboard-us\n"
                                                 "Layout=\n"
                                                 "\n"
                                                 "[Groups/0/Items/1]\n"
                                                 "Name=pinyin\n"
                                                 "Layout=\n"
                                                 "\n"
                                                 "[GroupOrder]\n"
                                                 "0=Default\n");
        writeFile(path("config/fcitx5/config"), "[Hotkey/TriggerKeys]\n"
                                                "0=Control+space\n");
        return std::filesystem::exists(path("config/fcitx5/profile"));
    }

    ProcessOptions displayOptions;
    QTemporaryDir home;
    std::unique_ptr<BackgroundProcess> bus;
    std::unique_ptr<BackgroundProcess> fcitx;
    bool started = false;
};
