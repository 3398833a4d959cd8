// PortalSession: a session bus of one test's own, and on it, when the test has a Wayland session,
// the desktop portal as a sway desktop runs it: xdg-desktop-portal, which the bus starts when a
// program first asks, with xdg-desktop-portal-wlr behind its screenshots (grim) and
// xdg-desktop-portal-gtk behind the access dialogs it will not go without, and PipeWire, without
// which the wlr backend does not start. Never touches the user's own bus, home or portal.
//
// The wlr backend is started here, before anyone asks for it, not by the bus: version 0.7 reads
// a call that arrives while it is taking its name into a queue it then leaves unread, so the
// portal's first question to a backend the bus had just started for it went unanswered (one
// start in six here) and the portal hung for the bus's 25 s.
#pragma once

#include "support/FileBytes.h"
#include "support/LineProcess.h"
#include "support/Process.h"
#include "support/WaylandSession.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

class PortalSession {
public:
    /// The portal's programs are installed.
    static bool available()
    {
        for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/pipewire",
                                    "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr",
                                    "/usr/libexec/xdg-desktop-portal-gtk"})
            if (::access(program, X_OK) != 0)
                return false;
        return true;
    }

    /// The file where xdg-desktop-portal-wlr has grim write every screenshot, whoever asks: two
    /// sessions on one machine would take each other's pictures.
    static constexpr const char* sharedShotPath = "/tmp/out.png";

    /// A bus that starts nothing: for portals a test plays itself.
    PortalSession() { started = start(nullptr); }
    /// What the GTK backend serves besides the access dialogs.
    enum class GtkDialogs { accessOnly, withFileChooser };

    /// A bus that starts the desktop portal for programs on wayland; withFileChooser has the GTK
    /// backend also show the portal's open and save dialogs, as windows on wayland.
    explicit PortalSession(const WaylandSession& wayland, GtkDialogs dialogs = GtkDialogs::accessOnly)
        : gtkDialogs(dialogs)
    {
        started = start(&wayland);
    }

    /// The portal's processes end with their bus (they are its children, not ours): waited for,
    /// and killed should one linger.
    ~PortalSession()
    {
        if (bus)
            bus->stop();
        if (backend)
            backend->stop();
        if (pipewire)
            pipewire->stop();
        pollUntil([&] { return portalProcesses().empty(); }, 5000);
        for (const int pid : portalProcesses())
            ::kill(pid, SIGKILL);
        if (shotLock >= 0)
            ::close(shotLock);
    }
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    bool ok() const { return started; }
    /// Why the session did not come up, with the end of the bus's log (the portal's included).
    std::string failure() const
    {
        std::string log =
            readFile(path("bus.log")) + readFile(path("wlr.log")) + readFile(path("pipewire.log"));
        if (log.size() > 3000)
            log = "…" + log.substr(log.size() - 3000);
        return why + "\n" + log;
    }
    std::string address() const { return "unix:path=" + path("bus"); }

    /// Environment for a program of the desktop: the Wayland session's (when there is one) and
    /// this bus.
    ProcessOptions environment() const
    {
        ProcessOptions o = wayland ? wayland->options() : ProcessOptions{};
        o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address());
        return o;
    }

    /// Asks the portal for its screenshot interface until it answers (the first question starts
    /// it).
    bool portalAnswers(int timeoutMs) const
    {
        ProcessOptions o = environment();
        o.timeoutMs = 10000;
        return pollUntil(
            [&] {
                return runProcess("/usr/bin/dbus-send",
                                  {"--session", "--print-reply", "--reply-timeout=5000",
                                   "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.DBus.Properties.Get",
                                   "string:org.freedesktop.portal.Screenshot", "string:version"},
                                  o)
                           .exitCode == 0;
            },
            timeoutMs);
    }

private:
    std::string path(const std::string& name) const
    {
        return folder.filePath(QString::fromStdString(name)).toStdString();
    }

    bool start(const WaylandSession* desktop)
    {
        wayland = desktop;
        if (!folder.isValid()) {
            why = "no session folder";
            return false;
        }
        for (const char* dir : {"home/config", "home/data", "home/cache", "runtime", "services", "portals"})
            std::filesystem::create_directories(path(dir));
        std::filesystem::permissions(path("runtime"), std::filesystem::perms::owner_all);
        std::string services;
        if (wayland) {
            // Activated services get the bus's own environment.
            writeServices();
            services = "<servicedir>" + path("services") + "</servicedir>";
            // One portal session at a time on this machine, for the file all their pictures go to
            // (sharedShotPath); a read-only descriptor is enough for flock.
            const int lock = ::open("/tmp/mirrowen-portal-shot.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
                why = "cannot lock /tmp/mirrowen-portal-shot.lock";
                return false;
            }
            shotLock = lock;
        }
        writeFile(path("bus.conf"), "<busconfig><type>session</type><listen>unix:path=" + path("bus") +
                                        "</listen><auth>EXTERNAL</auth>" + services +
                                        "<policy context=\"default\"><allow send_destination=\"*\" "
                                        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                        "</policy></busconfig>\n");
        const ProcessOptions o = daemonEnvironment();
        bus = std::make_unique<LineProcess>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--nofork", "--config-file=" + path("bus.conf")},
            o, path("bus.log"));
        if (!pollUntil([&] { return std::filesystem::is_socket(path("bus")); }, 10000)) {
            why = "the bus did not start";
            return false;
        }
        if (!wayland)
            return true;
        pipewire = std::make_unique<LineProcess>("/usr/bin/pipewire", std::vector<std::string>{}, o,
                                                 path("pipewire.log"));
        if (!pollUntil([&] { return std::filesystem::is_socket(path("runtime/pipewire-0")); }, 10000)) {
            why = "PipeWire did not start";
            return false;
        }
        backend = std::make_unique<LineProcess>("/usr/libexec/xdg-desktop-portal-wlr",
                                                std::vector<std::string>{}, o, path("wlr.log"));
        // Asked until it answers: a question that came too early stays queued until the next.
        ProcessOptions asking = environment();
        asking.timeoutMs = 5000;
        const bool answers = pollUntil(
            [&] {
                return runProcess("/usr/bin/dbus-send",
                                  {"--session", "--print-reply", "--reply-timeout=500",
                                   "--dest=org.freedesktop.impl.portal.desktop.wlr",
                                   "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Peer.Ping"},
                                  asking)
                           .exitCode == 0;
            },
            10000);
        if (!answers) {
            why = "xdg-desktop-portal-wlr did not answer";
            return false;
        }
        return true;
    }

    /// The portal's programs that the bus starts (the wlr backend is already running); the portal
    /// picks its backends by their .portal files in XDG_DESKTOP_PORTAL_DIR, those whose UseIn
    /// names XDG_CURRENT_DESKTOP.
    void writeServices() const
    {
        const auto service = [&](const std::string& name, const std::string& program) {
            writeFile(path("services/" + name + ".service"),
                      "[D-BUS Service]\nName=" + name + "\nExec=" + program + "\n");
        };
        service("org.freedesktop.portal.Desktop", "/usr/libexec/xdg-desktop-portal");
        service("org.freedesktop.impl.portal.desktop.gtk", "/usr/libexec/xdg-desktop-portal-gtk");
        writeFile(path("portals/wlr.portal"),
                  "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                  "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=sway;\n");
        writeFile(path("portals/gtk.portal"),
                  std::string("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
                              "Interfaces=org.freedesktop.impl.portal.Access;") +
                      (gtkDialogs == GtkDialogs::withFileChooser ? "org.freedesktop.impl.portal.FileChooser;"
                                                                 : "") +
                      "\nUseIn=sway;\n");
    }

    /// The bus's environment, which the programs it starts inherit: a home and runtime folder of
    /// this session, sway as the desktop, GTK without the accessibility bus.
    ProcessOptions daemonEnvironment() const
    {
        ProcessOptions o = wayland ? wayland->options() : ProcessOptions{};
        o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address());
        o.env.emplace_back("HOME", path("home"));
        o.env.emplace_back("XDG_CONFIG_HOME", path("home/config"));
        o.env.emplace_back("XDG_DATA_HOME", path("home/data"));
        o.env.emplace_back("XDG_CACHE_HOME", path("home/cache"));
        o.env.emplace_back("XDG_RUNTIME_DIR", path("runtime"));
        o.env.emplace_back("XDG_CURRENT_DESKTOP", "sway");
        o.env.emplace_back("XDG_DESKTOP_PORTAL_DIR", path("portals"));
        o.env.emplace_back("NO_AT_BRIDGE", "1");
        for (const char* name : {"DISPLAY", "XDG_SESSION_TYPE", "AT_SPI_BUS_ADDRESS", "PIPEWIRE_REMOTE"})
            o.unset.emplace_back(name);
        return o;
    }

    /// The live processes with this session's runtime folder: what the bus started.
    std::vector<int> portalProcesses() const
    {
        const std::string marker = "XDG_RUNTIME_DIR=" + path("runtime") + '\0';
        return processesWhere([&](const std::string& folder) {
            return readFile(folder + "/environ").find(marker) != std::string::npos;
        });
    }

    QTemporaryDir folder;
    const WaylandSession* wayland = nullptr;
    GtkDialogs gtkDialogs = GtkDialogs::accessOnly;
    std::unique_ptr<LineProcess> bus;
    std::unique_ptr<LineProcess> pipewire;
    std::unique_ptr<LineProcess> backend;
    int shotLock = -1;
    std::string why;
    bool started = false;
};
