// SessionBus: what the capture command's desktop clients (KWin's screenshot interface, the
// desktop portal) need of sd-bus: the session bus opened with a limit, owners for its objects,
// and one loop that handles its traffic, and optionally a pipe beside it, until an answer has
// come or a deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <variant>

namespace SessionBus {

using Clock = std::chrono::steady_clock;

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

/// The session bus where sd-bus would look for it ($DBUS_SESSION_BUS_ADDRESS, else
/// $XDG_RUNTIME_DIR/bus), connecting; every call's answer, the greeting's included, limited to
/// callLimit. The reason in words when there is none.
std::variant<Bus, std::string> open(std::chrono::microseconds callLimit);

/// Why the session bus does not take us, within limit: none to be found or reached, or one
/// that refuses us (another user's, or one whose policy keeps us out); nothing when it greets us.
std::optional<std::string> refusal(std::chrono::milliseconds limit);

/// Sends call without waiting; its answer (an error reply included) lands in answer when it
/// comes, within limit, as long as slot lives. A negative error number when it cannot be sent.
int callAsync(sd_bus* bus, sd_bus_message* call, Slot& slot, Message& answer,
              std::chrono::microseconds limit);

/// A pipe read beside the bus: readable() is called when it may have bytes and says false when
/// reading failed for good.
struct Pipe {
    int fd = -1;
    std::function<bool()> readable;
};

enum class Waited { done, timedOut, broken };

/// Handles the bus's traffic, and reads the pipe when one is given, until done() holds: timed out
/// when the deadline passes first (readable() may move it), broken when the connection or the
/// pipe fails.
Waited processUntil(sd_bus* bus, const Clock::time_point& deadline, const std::function<bool()>& done,
                    const Pipe* pipe = nullptr);

/// Microseconds until the deadline, at least one.
std::uint64_t microsecondsLeft(Clock::time_point deadline);

} // namespace SessionBus
