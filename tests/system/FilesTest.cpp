// FilesTest: atomic replacement under the longest names a file system takes, and the temporary
// names beside them.
#include "system/Files.h"

#include "support/FileBytes.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(FilesTest, NumberedNamesGoBeforeTheExtension)
{
    EXPECT_EQ(Files::numberedName("/p/shot.png", 1), "/p/shot.png");
    EXPECT_EQ(Files::numberedName("/p/shot.png", 3), "/p/shot-3.png");
    EXPECT_EQ(Files::numberedName("/p.d/shot", 2), "/p.d/shot-2");
    EXPECT_EQ(Files::numberedName("截图.tar.png", 12), "截图.tar-12.png");
}

TEST(FilesTest, CreateUnusedTakesTheFirstFreeNameAndReplacesNothing)
{
    struct Case {
        const char* what;
        void (*prepare)(const std::string& path);
        const char* expected; // file name created
    };
    const Case cases[] = {
        {"a free name is used as it is", [](const std::string&) {}, "shot.png"},
        {"a file keeps its name and bytes", [](const std::string& p) { writeFile(p, "old"); }, "shot-2.png"},
        {"a directory takes the name", [](const std::string& p) { std::filesystem::create_directory(p); },
         "shot-2.png"},
        {"a dangling link is not written through",
         [](const std::string& p) { std::filesystem::create_symlink(p + ".target", p); }, "shot-2.png"},
        {"the numbered names are taken in order",
         [](const std::string& p) {
             writeFile(p, "old");
             writeFile(Files::numberedName(p, 2), "old");
             writeFile(Files::numberedName(p, 4), "old");
         },
         "shot-3.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath("shot.png").toStdString();
        c.prepare(path);
        const QStringList before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        const Files::Created created = Files::createUnused(path, "new bytes", 0644);
        ASSERT_EQ(created.error, "");
        EXPECT_EQ(created.path, dir.filePath(c.expected).toStdString());
        EXPECT_EQ(readFile(created.path), "new bytes");
        struct stat status {};
        ASSERT_EQ(::stat(created.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777 & ~0022u, 0644u & ~0022u);
        for (const QString& name : before) {
            const QString other = dir.filePath(name);
            if (QFileInfo(other).isFile() && !QFileInfo(other).isSymLink()) {
                EXPECT_EQ(readFile(other.toStdString()), "old") << name.toStdString();
            }
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path) + ".target")) << "written through a link";
        EXPECT_EQ(QDir(dir.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .size(),
                  before.size() + 1)
            << "a temporary file was left";
    }
}

TEST(FilesTest, CreateUnusedFailsCleanlyWhereNothingCanBeWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Files::Created missing =
        Files::createUnused(dir.filePath("no/such/shot.png").toStdString(), "x", 0644);
    EXPECT_EQ(missing.path, "");
    EXPECT_EQ(missing.error, "No such file or directory");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

/// Processes that finish at the same moment under the same name each get a file of their own:
/// the name is taken by the finished file, never checked first and taken later.
TEST(FilesTest, CreateUnusedGivesRacingWritersNamesOfTheirOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("shot.png").toStdString();
    constexpr int writers = 8;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[1]);
            char go;
            (void)::read(ready[0], &go, 1); // everyone starts when the pipe closes
            const Files::Created created = Files::createUnused(path, QByteArray::number(i), 0644);
            ::_exit(created.path.empty() ? 1 : 0);
        }
        children.push_back(child);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> contents;
    for (int number = 1; number <= writers; ++number)
        contents.insert(readFile(Files::numberedName(path, number)));
    EXPECT_EQ(contents.size(), std::size_t(writers)) << "a writer replaced another's file";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), writers);
}

} // namespace
