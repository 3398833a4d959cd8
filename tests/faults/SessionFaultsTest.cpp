// Faults of the session around a capture, provoked for real: the host's stop signals and an X
// server that goes away mid-capture. Every ending has its exit code and at most one line.
#include "gui/CaptureFixture.h"

#include <QFile>

#include <csignal>
#include <gtest/gtest.h>

namespace {

struct SignalCase {
    int signal;
    const char* name;
};

class StopSignalTest : public CaptureFixture, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignalTest, EndsTheCaptureWithTheCancelCodeAndLeavesNothing)
{
    auto capture = startCapture();
    ::kill(capture->pid(), GetParam().signal);
    const ProcessResult r = finish(*capture);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outPath())));
    EXPECT_TRUE(session->visibleWindows("MirrowenShot").empty()) << "an overlay window stayed on screen";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                         SignalCase{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(DisplayLossTest, AnXServerThatEndsMidCaptureGivesTheErrorCodeAndOneLine)
{
    XSession session({});
    ASSERT_TRUE(session.ok());
    QTemporaryDir dir;
    const QString frozen = dir.filePath("frozen.png");
    ASSERT_TRUE(pattern(1920, 1080).save(frozen));
    BackgroundProcess capture(MIRROWEN_SHOT_BIN,
                              {"--out", dir.filePath("out.png").toStdString(), "--canvas", "0,0,1920,1080",
                               "--shot", "0,0,1920,1080=" + frozen.toStdString()},
                              session.options());
    ASSERT_TRUE(XSession::waitFor([&] { return session.visibleWindows("MirrowenShot").size() == 1; }, 15000));

    session.endServer();
    const ProcessResult r = capture.wait(15000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 30);
    EXPECT_EQ(r.err, "MirrowenShot: 和显示服务器的连接断了（DISPLAY=" + session.display() + "）\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("out.png")));
}

} // namespace
