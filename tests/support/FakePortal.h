// FakePortal: a desktop portal a test plays on a bus of its own, from a thread of its own. It
// takes the name org.freedesktop.portal.Desktop, says its screenshot interface has version 2, and
// answers Screenshot as its script says, with the request pattern the real portal follows (the
// Response signal on the request path the caller's unique name and handle token make).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

class FakePortal {
public:
    struct Script {
        /// Takes every call and answers none.
        bool silent = false;
        std::uint32_t response = 0;
        /// The results' uri; none when empty.
        std::string uri;
        /// Before the answer, another connection sends a success with this uri on the request.
        std::string forgedUri;
        /// Leaves the bus instead of answering.
        bool quits = false;

        static Script answering(std::uint32_t response, std::string uri = {});
        static Script forgedBefore(std::uint32_t response, std::string forgedUri);
        static Script silence();
        static Script quitting();
    };

    /// The portal on the bus at address (as DBUS_SESSION_BUS_ADDRESS), until destroyed.
    FakePortal(const std::string& address, Script script);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ok() const { return started; }
    /// How many Screenshot calls it has taken.
    int screenshotsAsked() const { return asked; }

    /// A file: uri for an absolute path, every byte outside [A-Za-z0-9/._-] escaped as %XX.
    static std::string fileUri(const std::string& path);

private:
    static sd_bus* connect(const std::string& address);
    static int handle(sd_bus_message* message, void* data, sd_bus_error*);
    static void respond(sd_bus* from, const std::string& path, std::uint32_t response,
                        const std::string& uri);
    void run();

    Script script;
    sd_bus* bus = nullptr;
    sd_bus* forger = nullptr;
    std::string request;
    std::atomic<bool> stopping{false};
    std::atomic<int> asked{0};
    std::thread worker;
    bool started = false;
};
