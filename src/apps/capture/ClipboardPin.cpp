// ClipboardPin: the pin's report comes through a pipe that is its standard input: a detached
// program gets no other descriptor from Spawn, and a pin reads nothing from its input.
#include "apps/capture/ClipboardPin.h"

#include "overlay/Outcome.h"
#include "system/Files.h"
#include "system/Spawn.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ClipboardPin {
namespace {

/// Reading a slow clipboard owner's answer and showing the window take a few seconds at most.
constexpr auto reportTimeout = std::chrono::seconds(20);

int fail(const std::string& message)
{
    Files::writeAll(STDERR_FILENO, "mirrowen-capture: " + QByteArray::fromStdString(message) + "\n");
    return ExitCode::error;
}

/// The first line that arrives on fd before the deadline; nothing at its end or on time-out.
std::optional<std::string> firstLine(int fd, bool& timedOut)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + reportTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return std::nullopt;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        line.append(chunk, std::size_t(got));
        if (const std::size_t end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end);
    }
}

} // namespace

int run(const std::string& shotProgram)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const auto started = Spawn::start(shotProgram, {"--pin-clipboard", "--pin-report-fd", "0"}, report[1]);
    ::close(report[1]);
    if (const auto* error = std::get_if<std::string>(&started)) {
        ::close(report[0]);
        return fail("无法启动 MirrowenShot：" + *error);
    }
    bool timedOut = false;
    const std::optional<std::string> line = firstLine(report[0], timedOut);
    ::close(report[0]);
    if (line == "pinned")
        return ExitCode::done;
    if (line)
        return fail(*line);
    return fail(timedOut ? "钉图窗口没有及时出现" : "MirrowenShot 没说明原因就结束了");
}

} // namespace ClipboardPin
