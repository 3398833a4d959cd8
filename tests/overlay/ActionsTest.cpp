// Actions: default names under a fixed clock, the pinned child's arguments, PinError
// descriptions and the two ways files are written.
#include "overlay/Actions.h"

#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

/// Sets the process locale for one test and puts the previous one back.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : previous(std::setlocale(LC_ALL, nullptr))
    {
        applied = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, previous.c_str()); }
    bool applied = false;

private:
    std::string previous;
};

TEST(ActionsTest, DefaultNamesUseLocalTimeWithAsciiDigitsInEveryLocale)
{
    struct Case {
        std::time_t now;
        std::string name;
    };
    const Case cases[] = {
        {localTime(2025, 3, 2, 9, 5, 3), "Mirrowen-截图-20250302-090503.png"},
        {localTime(2024, 1, 31, 23, 59, 59), "Mirrowen-截图-20240131-235959.png"},
        {localTime(2000, 12, 1, 0, 0, 0), "Mirrowen-截图-20001201-000000.png"},
    };
    for (const char* locale : {"C", "C.UTF-8", "de_DE.UTF-8", "fa_IR.UTF-8", "th_TH.UTF-8"}) {
        ProcessLocale process(locale);
        if (!process.applied)
            continue; // not generated on this machine
        for (const Case& c : cases) {
            EXPECT_EQ(Actions::defaultFileName(c.now, Actions::NameLocale::posix), c.name) << locale;
            EXPECT_EQ(Actions::defaultFileName(c.now, Actions::NameLocale::process), c.name) << locale;
        }
    }
}

TEST(ActionsTest, PinnedChildArgumentsUseShortestNumberForms)
{
    struct Case {
        Point at;
        double scale;
        std::string atText, scaleText;
    };
    const Case cases[] = {
        {{100, 50}, 2, "100.0,50.0", "2.0"},
        {{37.5, -0.25}, 1.5, "37.5,-0.25", "1.5"},
        {{-1920, 0}, 0.1, "-1920.0,0.0", "0.1"},
        {{1.0 / 3, 2}, 1.25, "0.3333333333333333,2.0", "1.25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Actions::pinArguments("/run/user/1000/mirrowen-pin-7-9.png", c.at, c.scale),
                  (std::vector<std::string>{"--pin", "/run/user/1000/mirrowen-pin-7-9.png", "--at", c.atText,
                                            "--scale", c.scaleText}));
    EXPECT_EQ(Actions::pinFileName(4242, 1700000000), "mirrowen-pin-4242-1700000000.png");
}

TEST(ActionsTest, PinErrorDescriptionNamesTheCaseAndQuotesTheMessage)
{
    EXPECT_EQ(Actions::description(Actions::PinErrors::WriteFailed{"No space left on device"}),
              "writeFailed(\"No space left on device\")");
    EXPECT_EQ(Actions::description(Actions::PinErrors::SpawnFailed{"/x: No such file or directory"}),
              "spawnFailed(\"/x: No such file or directory\")");
}

TEST(ActionsTest, PrivateFileReplacesAPlantedLinkInsteadOfWritingThroughIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string victim = dir.filePath("victim").toStdString();
    const std::string path = dir.filePath("mirrowen-pin-1-2.png").toStdString();
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, path);

    EXPECT_EQ(Actions::writePrivateFile(path, "PNGDATA"), std::nullopt);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile(path), "PNGDATA");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a screen capture is nobody else's to read";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "a temporary file was left";

    EXPECT_NE(Actions::writePrivateFile(dir.filePath("missing/x.png").toStdString(), "x"), std::nullopt);
}

TEST(ActionsTest, AtomicWriteReplacesTheFileOrLeavesItAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("shot.png").toStdString();
    std::ofstream(path) << "old";
    EXPECT_EQ(Actions::writeAtomically(path, "new bytes"), std::nullopt);
    EXPECT_EQ(readFile(path), "new bytes");

    // A folder that cannot take the temporary file: the failure is reported, nothing is touched.
    EXPECT_NE(Actions::writeAtomically(dir.filePath("gone/shot.png").toStdString(), "x"), std::nullopt);
    EXPECT_EQ(readFile(path), "new bytes");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(ActionsTest, TemporaryDirectoryIsTheRuntimeDirectoryWhenItExists)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_RUNTIME_DIR", dir.path().toUtf8().constData(), 1);
    EXPECT_EQ(Actions::temporaryDirectory(), dir.path().toStdString());
    setenv("XDG_RUNTIME_DIR", dir.filePath("missing").toUtf8().constData(), 1);
    EXPECT_EQ(Actions::temporaryDirectory(), std::filesystem::temp_directory_path().string());
    if (saved)
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
