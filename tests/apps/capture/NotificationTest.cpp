// What mirrowen-capture tells the notifier: the overlay's report read back, and each ending's
// arguments.
#include "apps/capture/Notification.h"

#include "overlay/Outcome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

TEST(NotificationTest, EachEndingGivesTheNotifierItsArguments)
{
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        int code;
        std::string line;
        Strings arguments;
    };
    const Case cases[] = {
        {ExitCode::done, "saved\t/home/u/Pictures/截图 -2.png", {"--saved", "/home/u/Pictures/截图 -2.png"}},
        // The overlay runs in our folder: a relative --out is relative to it.
        {ExitCode::done, "saved\tout.png", {"--saved", here + "/out.png"}},
        {ExitCode::done, "saved\t-x.png", {"--saved", here + "/-x.png"}},
        {ExitCode::done, "saved\t", {"--saved"}},
        {ExitCode::done, "", {"--saved"}},
        {ExitCode::done, "copied", {"--saved"}},
        {ExitCode::handledElsewhere, "copied", {"--copied"}},
        {ExitCode::handledElsewhere, "saved-as", {"--saved-as"}},
        {ExitCode::handledElsewhere, "pinned", {"--pinned"}},
        {ExitCode::handledElsewhere,
         "text-copied\t今天晚上一起吃饭吗？",
         {"--text-copied", "今天晚上一起吃饭吗？"}},
        {ExitCode::handledElsewhere, "text-copied\t--pinned", {"--text-copied", "--pinned"}},
        {ExitCode::handledElsewhere, "text-copied", {"--elsewhere"}},
        {ExitCode::done, "text-copied\tabc", {"--saved"}},
        {ExitCode::handledElsewhere, "", {"--elsewhere"}},
        {ExitCode::handledElsewhere, "saved\t/a.png", {"--elsewhere"}},
        {ExitCode::handledElsewhere, "--pinned", {"--elsewhere"}},
        {ExitCode::cancelled, "copied", {}},
        {ExitCode::error, "saved\t/a.png", {}},
        {ExitCode::permissionMissing, "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Notification::notifierArguments(c.code, c.line), c.arguments) << c.code << " " << c.line;
}

TEST(NotificationTest, TheReportIsAFinishedLineInTheFolderAndNeverALink)
{
    const std::vector<std::string> arguments =
        Notification::reportArguments("/run/user/1/mirrowen-capture-x");
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "--report");
    EXPECT_EQ(arguments[1], "/run/user/1/mirrowen-capture-x/ending");

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string directory = folder.path().toStdString();
    const QString report = folder.filePath("ending");
    auto write = [&](const QByteArray& text) {
        QFile::remove(report);
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    EXPECT_EQ(Notification::reportLine(directory), "") << "no report";
    write("saved\t/a b.png\n");
    EXPECT_EQ(Notification::reportLine(directory), "saved\t/a b.png");
    write("saved\t/a\nb.png\n");
    EXPECT_EQ(Notification::reportLine(directory), "saved\t/a\nb.png") << "a line feed in the name";
    write("saved\t/half");
    EXPECT_EQ(Notification::reportLine(directory), "") << "unfinished";

    QFile::remove(report);
    QFile elsewhere(folder.filePath("planted"));
    ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
    elsewhere.write("saved\t/planted.png\n");
    elsewhere.close();
    ASSERT_EQ(
        ::symlink(folder.filePath("planted").toLocal8Bit().constData(), report.toLocal8Bit().constData()), 0);
    EXPECT_EQ(Notification::reportLine(directory), "") << "a link";
}

} // namespace
