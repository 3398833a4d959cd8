// Writing the capture where it cannot go, provoked for real: a missing directory, a full file
// system, a read-only one. Each ends with the error code and one line, and leaves no file.
#include "support/CaptureFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

class OutputFaultsTest : public CaptureFixture {
protected:
    void TearDown() override
    {
        if (mounted)
            ::umount2(mountPoint.path().toStdString().c_str(), MNT_DETACH);
    }

    /// A small tmpfs at mountPoint; false where this machine does not allow mounting.
    bool mountTmpfs(const std::string& options)
    {
        mounted = ::mount("tmpfs", mountPoint.path().toStdString().c_str(), "tmpfs", 0, options.c_str()) == 0;
        return mounted;
    }

    /// Starts a capture writing to out, presses Return, and returns how it ended.
    ProcessResult captureTo(const std::string& out)
    {
        std::vector<std::string> arguments = captureArguments("screen");
        arguments[1] = out;
        BackgroundProcess capture(MIRROWEN_SHOT_BIN, arguments, session->options());
        waitForOverlay();
        session->xdotool({"key", "Return"});
        return finish(capture);
    }

    static void expectOneErrorLine(const ProcessResult& r, const std::string& path)
    {
        EXPECT_EQ(r.exitCode, 30);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.rfind("MirrowenShot: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << "the message names the path: " << r.err;
    }

    QTemporaryDir mountPoint;
    bool mounted = false;
};

TEST_F(OutputFaultsTest, AMissingDirectoryIsAnErrorAndCreatesNothing)
{
    const std::string out = outDir.filePath("no/such/dir/out.png").toStdString();
    const ProcessResult r = captureTo(out);
    expectOneErrorLine(r, out);
    EXPECT_FALSE(QFile::exists(outDir.filePath("no")));
}

TEST_F(OutputFaultsTest, AFullFileSystemKeepsTheOldFileAndLeavesNoPartOfTheNewOne)
{
    if (!mountTmpfs("size=4k")) // one page: the old file fills it
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const QString out = QDir(mountPoint.path()).filePath("out.png");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the capture of yesterday");
    old.close();

    const ProcessResult r = captureTo(out.toStdString());
    expectOneErrorLine(r, out.toStdString());
    QFile kept(out);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the capture of yesterday"));
    EXPECT_EQ(QDir(mountPoint.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"out.png"})
        << "a temporary file was left behind";
}

TEST_F(OutputFaultsTest, AReadOnlyFileSystemIsAnErrorAndCreatesNothing)
{
    if (!mountTmpfs("size=1m") || ::mount("tmpfs", mountPoint.path().toStdString().c_str(), "tmpfs",
                                          MS_REMOUNT | MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string out = QDir(mountPoint.path()).filePath("out.png").toStdString();
    const ProcessResult r = captureTo(out);
    expectOneErrorLine(r, out);
    EXPECT_TRUE(QDir(mountPoint.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

} // namespace
