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
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

TEST(ActionsTest, SavedNamesEndInPng)
{
    struct Case {
        std::string typed, saved;
    };
    const Case cases[] = {
        {"/home/u/Bilder/shot", "/home/u/Bilder/shot.png"},
        {"/home/u/Bilder/shot.png", "/home/u/Bilder/shot.png"},
        {"/home/u/Bilder/SHOT.PNG", "/home/u/Bilder/SHOT.PNG"},
        {"/home/u/Bilder/shot.Png", "/home/u/Bilder/shot.Png"},
        {"/home/u/Bilder/shot.jpg", "/home/u/Bilder/shot.jpg.png"}, // the bytes are PNG
        {"/home/u/Bilder/shot.v2", "/home/u/Bilder/shot.v2.png"},
        {"/home/u/Bilder/shot.png.txt", "/home/u/Bilder/shot.png.txt.png"},
        {"/home/u/Bilder/shotpng", "/home/u/Bilder/shotpng.png"},
        {"/home/u/Bilder/.png", "/home/u/Bilder/.png.png"}, // a hidden file's whole name
        {"/home/u/x.png/shot", "/home/u/x.png/shot.png"},   // the folder's name does not count
        {"/home/u/Bilder/截图 1", "/home/u/Bilder/截图 1.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Actions::withPngSuffix(c.typed), c.saved) << c.typed;
}

/// A home and a configuration folder of the test's own, the pictures folder named in the
/// configuration's user-dirs.dirs as a desktop does; the process's own are put back afterwards.
class SaveFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, value);
            else
                saved.emplace_back(name, std::nullopt);
        home = root.filePath("home").toStdString();
        config = root.filePath("config").toStdString();
        pictures = home + "/Bilder";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(pictures);
        std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

    QTemporaryDir root;
    std::string home, config, pictures;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SaveFolderTest, SettingsLiveInTheConfigurationFolder)
{
    EXPECT_EQ(Actions::settingsPath(), config + "/MirrowenShot/MirrowenShot.conf");
}

TEST_F(SaveFolderTest, OpensInTheLastFolderWhileItExistsElseThePicturesElseHome)
{
    const std::string other = root.filePath("other").toStdString();
    std::filesystem::create_directories(other);
    struct Case {
        const char* name;
        std::optional<std::string> settings; ///< the settings file's content, none for no file
        bool picturesExist;
        std::string opens;
    };
    const Case cases[] = {
        {"first time", std::nullopt, true, pictures},
        {"first time without a pictures folder", std::nullopt, false, home},
        {"the last folder", "lastSaveFolder=" + other + "\n", true, other},
        {"the last folder among other lines", "colour=red\nlastSaveFolder=" + other + "\nx=1\n", false,
         other},
        {"the last folder is gone", "lastSaveFolder=" + other + "/gone\n", true, pictures},
        {"the last folder is a file", "lastSaveFolder=" + config + "/user-dirs.dirs\n", true, pictures},
        {"a relative folder is no folder", "lastSaveFolder=Bilder\n", true, pictures},
        {"an unreadable settings file", "\x01\xff garbage", true, pictures},
        {"a settings file too large to be ours", "lastSaveFolder=" + other + "\n" + std::string(70000, '#'),
         true, pictures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Actions::settingsPath());
        if (c.settings) {
            std::filesystem::create_directories(std::filesystem::path(Actions::settingsPath()).parent_path());
            std::ofstream(Actions::settingsPath(), std::ios::binary) << *c.settings;
        }
        if (c.picturesExist)
            std::filesystem::create_directories(pictures);
        else
            std::filesystem::remove(pictures);
        EXPECT_EQ(Actions::saveFolder(), c.opens);
    }
}

TEST_F(SaveFolderTest, TheFolderSavedToIsRememberedForTheNextDialog)
{
    const std::string other = root.filePath("其他 folder").toStdString();
    std::filesystem::create_directories(other);
    Actions::rememberSaveFolder(other); // the configuration's own folder is made on the way
    EXPECT_EQ(Actions::saveFolder(), other);
    EXPECT_EQ(readFile(Actions::settingsPath()), "lastSaveFolder=" + other + "\n");

    // What cannot be read back as it was is not remembered: the last good folder stays.
    for (const std::string& odd :
         {root.filePath("two\nlines").toStdString(), std::string("relative"), std::string()}) {
        Actions::rememberSaveFolder(odd);
        EXPECT_EQ(Actions::saveFolder(), other) << odd;
    }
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
