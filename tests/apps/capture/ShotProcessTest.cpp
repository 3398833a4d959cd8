#include "apps/capture/ShotProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

/// A pipe whose read end is at descriptor `at` (any free one when -1), close-on-exec as every
/// descriptor of ours is, with `text` written into it and its write end closed.
int readEndWith(const std::string& text, int at = -1)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(ends[1]);
    if (at < 0 || ends[0] == at)
        return ends[0];
    const int moved = ::dup3(ends[0], at, O_CLOEXEC);
    ::close(ends[0]);
    return moved;
}

int exitCodeOf(const ShotProcess::Outcome& outcome)
{
    const auto* exited = std::get_if<ShotProcess::Exited>(&outcome);
    return exited ? exited->code : -1;
}

// The child reads what we handed over at descriptor 3 and nowhere else, also when our own
// descriptor already is 3 (its close-on-exec flag must go in the child all the same); without a
// hand-over, descriptor 3 is closed in the child.
TEST(ShotProcessTest, AHandedOverDescriptorIsTheChildsThreeAndNothingElseLeaks)
{
    const std::string reads = "read -r line <&3 && [ \"$line\" = ready ]";
    struct Case {
        const char* name;
        int at;
    };
    for (const Case c : {Case{"anywhere", 40}, Case{"already at 3", ShotProcess::handOverFd}}) {
        SCOPED_TRACE(c.name);
        const int fd = readEndWith("ready\n", c.at);
        ASSERT_EQ(fd, c.at);
        const auto started = ShotProcess::start("/bin/sh", {"-c", reads}, {}, fd);
        ::close(fd);
        ASSERT_TRUE(std::holds_alternative<pid_t>(started));
        EXPECT_EQ(exitCodeOf(ShotProcess::wait(std::get<pid_t>(started))), 0);
    }

    const int kept = readEndWith("ready\n", ShotProcess::handOverFd);
    ASSERT_EQ(kept, ShotProcess::handOverFd);
    const auto started = ShotProcess::start("/bin/sh", {"-c", "[ ! -e /proc/self/fd/3 ]"}, {});
    ::close(kept);
    ASSERT_TRUE(std::holds_alternative<pid_t>(started));
    EXPECT_EQ(exitCodeOf(ShotProcess::wait(std::get<pid_t>(started))), 0);
}

TEST(ShotProcessTest, AProgramThatCannotStartIsReportedNotWaitedFor)
{
    const auto started = ShotProcess::start("/nonexistent/MirrowenShot", {}, {});
    const auto* failure = std::get_if<ShotProcess::NotStarted>(&started);
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->message.starts_with("/nonexistent/MirrowenShot: ")) << failure->message;
}

} // namespace
