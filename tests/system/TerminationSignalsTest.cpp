// TerminationSignalsTest: which stop signal came, told on the event loop, and an ending that a
// parent sees as death by that very signal, whatever handler or mask the process had.
#include "system/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

TEST(TerminationSignalsTest, TheCallbackHearsWhichSignalCameOnTheLoopsThread)
{
    for (const int signal : stopSignals) {
        SCOPED_TRACE(strsignal(signal));
        int heard = 0;
        const TerminationSignals stopRequests([&heard](int which) { heard = which; });
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(heard, 0) << "called inside the handler";
        QElapsedTimer waited;
        waited.start();
        while (heard == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(heard, signal);
    }
}

TEST(TerminationSignalsTest, EndByLooksToTheParentLikeDeathByTheSignal)
{
    for (const int signal : stopSignals) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = ::fork();
        if (child == 0) {
            // As a program with the signal both handled and blocked would call it.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(signal, &ignore, nullptr);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, signal);
            ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            TerminationSignals::endBy(signal);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

} // namespace
