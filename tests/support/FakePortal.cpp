#include "support/FakePortal.h"

#include "support/Process.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

FakePortal::Script FakePortal::Script::answering(std::uint32_t response, std::string uri)
{
    Script script;
    script.response = response;
    script.uri = std::move(uri);
    return script;
}

FakePortal::Script FakePortal::Script::forgedBefore(std::uint32_t response, std::string forgedUri)
{
    Script script = answering(response);
    script.forgedUri = std::move(forgedUri);
    return script;
}

FakePortal::Script FakePortal::Script::silence()
{
    Script script;
    script.silent = true;
    return script;
}

FakePortal::Script FakePortal::Script::quitting()
{
    Script script;
    script.quits = true;
    return script;
}

FakePortal::FakePortal(const std::string& address, Script script) : script(std::move(script))
{
    bus = connect(address);
    forger = connect(address);
    if (!bus || !forger)
        return;
    const bool named =
        pollUntil([&] { return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0; }, 3000);
    if (!named || sd_bus_add_object(bus, nullptr, "/org/freedesktop/portal/desktop", handle, this) < 0)
        return;
    started = true;
    worker = std::thread([this] { run(); });
}

FakePortal::~FakePortal()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (bus)
        sd_bus_flush_close_unref(bus);
    if (forger)
        sd_bus_flush_close_unref(forger);
}

std::string FakePortal::fileUri(const std::string& path)
{
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.", c)) {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

sd_bus* FakePortal::connect(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

int FakePortal::handle(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* self = static_cast<FakePortal*>(data);
    if (self->script.silent)
        return 1;
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
        const char *interface = nullptr, *property = nullptr;
        if (sd_bus_message_read(message, "ss", &interface, &property) >= 0 &&
            std::string(interface) == "org.freedesktop.portal.Screenshot" &&
            std::string(property) == "version")
            return sd_bus_reply_method_return(message, "v", "u", 2u);
        return 0;
    }
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.portal.Screenshot", "Screenshot"))
        return 0;
    ++self->asked;
    const char* parent = nullptr;
    std::string token = "none";
    sd_bus_message_read(message, "s", &parent);
    sd_bus_message_enter_container(message, 'a', "{sv}");
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        const char* value = nullptr;
        if (std::string(key) == "handle_token" && sd_bus_message_read(message, "v", "s", &value) >= 0)
            token = value;
        else
            sd_bus_message_skip(message, "v");
        sd_bus_message_exit_container(message);
    }
    std::string sender = sd_bus_message_get_sender(message) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    self->request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    return sd_bus_reply_method_return(message, "o", self->request.c_str());
}

void FakePortal::respond(sd_bus* from, const std::string& path, std::uint32_t response,
                         const std::string& uri)
{
    if (uri.empty())
        sd_bus_emit_signal(from, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                           response, 0u);
    else
        sd_bus_emit_signal(from, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                           response, 1u, "uri", "s", uri.c_str());
    sd_bus_flush(from);
}

void FakePortal::run()
{
    while (!stopping) {
        if (sd_bus_process(bus, nullptr) > 0)
            continue;
        if (!request.empty()) {
            if (!script.forgedUri.empty()) {
                respond(forger, request, 0, script.forgedUri);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (script.quits) {
                sd_bus_flush_close_unref(bus);
                bus = nullptr;
                return;
            }
            respond(bus, request, script.response, script.uri);
            request.clear();
        }
        sd_bus_wait(bus, 100000);
    }
}
