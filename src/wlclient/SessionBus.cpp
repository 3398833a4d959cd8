#include "wlclient/SessionBus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace SessionBus {
namespace {

/// A path as a D-Bus address value: bytes other than letters, digits and -_/.\* as %XX.
std::string addressValue(const std::string& path)
{
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-_/.\\*", c))
            escaped += char(c);
        else
            escaped += {'%', hex[c >> 4], hex[c & 15]};
    }
    return escaped;
}

int keepAnswer(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* answer = static_cast<Message*>(data);
    if (!*answer)
        answer->reset(sd_bus_message_ref(message));
    return 1;
}

} // namespace

std::uint64_t microsecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? std::uint64_t(left.count()) : 1;
}

std::variant<Bus, std::string> open(std::chrono::microseconds callLimit)
{
    std::string address;
    if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given)
        address = given;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        address = "unix:path=" + addressValue(std::string(runtime) + "/bus");
    else
        return std::string("没有会话总线（DBUS_SESSION_BUS_ADDRESS 和 XDG_RUNTIME_DIR 都没有设）");
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    Bus bus(raw);
    if (r >= 0)
        r = sd_bus_set_address(bus.get(), address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus.get(), 1);
    if (r >= 0)
        r = sd_bus_set_method_call_timeout(bus.get(), std::uint64_t(callLimit.count()));
    if (r >= 0)
        r = sd_bus_start(bus.get());
    if (r < 0)
        return "连不上会话总线（" + std::string(std::strerror(-r)) + "）";
    return bus;
}

std::optional<std::string> refusal(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    auto opened = open(limit);
    if (const auto* message = std::get_if<std::string>(&opened))
        return *message;
    sd_bus* bus = std::get<Bus>(opened).get();
    const Waited waited = processUntil(bus, deadline, [&] { return sd_bus_is_ready(bus) > 0; });
    if (waited == Waited::done)
        return std::nullopt;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string where = address && *address ? std::string("（") + address + "）" : std::string();
    if (waited == Waited::timedOut)
        return "会话总线" + where + "没有应答";
    return "会话总线" + where + "不接受本程序：它属于别的用户或别的会话；请在自己的桌面会话里运行";
}

int callAsync(sd_bus* bus, sd_bus_message* call, Slot& slot, Message& answer, std::chrono::microseconds limit)
{
    sd_bus_slot* raw = nullptr;
    const int sent = sd_bus_call_async(bus, &raw, call, keepAnswer, &answer, std::uint64_t(limit.count()));
    slot.reset(raw);
    return sent;
}

Waited processUntil(sd_bus* bus, const Clock::time_point& deadline, const std::function<bool()>& done,
                    const Pipe* pipe)
{
    for (;;) {
        int processed = 0;
        while ((processed = sd_bus_process(bus, nullptr)) > 0)
            if (done())
                return Waited::done;
        if (processed < 0)
            return Waited::broken;
        if (pipe && pipe->fd >= 0 && !pipe->readable())
            return Waited::broken;
        if (done())
            return Waited::done;
        if (Clock::now() >= deadline)
            return Waited::timedOut;

        const int events = sd_bus_get_events(bus);
        if (events < 0)
            return Waited::broken;
        auto wake = deadline;
        // sd-bus's own deadline (a call's limit, the greeting's), on the monotonic clock.
        std::uint64_t busDeadline = 0;
        if (sd_bus_get_timeout(bus, &busDeadline) >= 0 && busDeadline != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs =
                std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
            wake = std::min(wake, Clock::now() + std::chrono::microseconds(
                                                     busDeadline > nowUs ? busDeadline - nowUs : 0));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        pollfd watched[2] = {{sd_bus_get_fd(bus), short(events), 0}, {pipe ? pipe->fd : -1, POLLIN, 0}};
        if (::poll(watched, 2, int(std::max<std::int64_t>(left.count(), 0))) < 0 && errno != EINTR)
            return Waited::broken;
    }
}

} // namespace SessionBus
