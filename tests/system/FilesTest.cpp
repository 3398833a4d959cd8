// FilesTest: atomic replacement under the longest names a file system takes, and the temporary
// names beside them.
#include "system/Files.h"

#include "support/FileBytes.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <string>

namespace {

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(FilesTest, TemporaryNamesStayShortAndCutBetweenCharacters)
{
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"a short name is kept whole", "shot.png", ".shot.png.7.tmp"},
        {"a long name keeps its first 64 bytes", repeated("a", 250) + ".png",
         "." + repeated("a", 64) + ".7.tmp"},
        // 你 is three bytes: 21 of them fill 63 bytes, the 22nd would cross 64.
        {"a cut never splits a character", repeated("你", 80) + ".png", "." + repeated("你", 21) + ".7.tmp"},
        {"an empty name", "", "..7.tmp"},
    };
    for (const Case& c : cases) {
        const std::string name = Files::temporaryName(c.name, "7");
        EXPECT_EQ(name, c.expected) << c.what;
        EXPECT_EQ(QString::fromStdString(name).toStdString(), name) << c.what << ": not whole UTF-8";
    }
}

TEST(FilesTest, ReplacesFilesUnderTheLongestLegalNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const std::string& name : {repeated("a", 251) + ".png", repeated("截", 83) + ".png"}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ASSERT_LE(name.size(), 255u);
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        writeFile(path, "old");
        EXPECT_EQ(Files::replaceAtomically(path, "new bytes", 0600, true), std::nullopt);
        EXPECT_EQ(readFile(path), "new bytes");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "a temporary file was left";
        std::remove(path.c_str());
    }
}

} // namespace
