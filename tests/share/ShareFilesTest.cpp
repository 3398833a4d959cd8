// The group container and the inbox file operations on a scratch data folder: privacy, links
// and existing names.
#include "share/ShareFiles.h"

#include "support/FileBytes.h"

#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

unsigned mode(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class ShareFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
    }

    QTemporaryDir scratch;
    fs::path root;
    LinuxFileManager files{std::nullopt};
};

class ShareFilesInboxTest : public ShareFilesTest {
protected:
    void SetUp() override
    {
        ShareFilesTest::SetUp();
        files = LinuxFileManager(root / "data");
        ASSERT_TRUE(files.containerURL("group.test"));
        staging = root / "data/group.test/Inbox/Staging";
        ASSERT_TRUE(files.createDirectory(staging));
        writeFile(root / "source", "shared bytes");
        writeFile(root / "victim", "victim");
    }

    fs::path staging;
};

} // namespace

TEST_F(ShareFilesTest, ContainersAreCreatedPrivateForPlainGroupIdsOnly)
{
    files = LinuxFileManager(root / "data" / "deeper");
    EXPECT_EQ(files.containerURL("group.com.example"), root / "data/deeper/group.com.example");
    EXPECT_TRUE(fs::is_directory(root / "data/deeper/group.com.example"));
    EXPECT_EQ(mode(root / "data/deeper/group.com.example"), 0700u);
    EXPECT_EQ(mode(root / "data/deeper"), 0700u);

    fs::remove_all(root / "data");
    for (const std::string& group :
         std::vector<std::string>{"", ".", "..", "a/b", "../outside", "/abs", std::string("a\0b", 3)}) {
        EXPECT_EQ(files.containerURL(group), std::nullopt) << group;
        EXPECT_TRUE(fs::is_empty(root)) << group;
    }
    EXPECT_EQ(LinuxFileManager(std::nullopt).containerURL("group.test"), std::nullopt);
}

TEST_F(ShareFilesTest, NoContainerWhereAFileOrAnotherUsersFolderStands)
{
    files = LinuxFileManager(root);
    writeFile(root / "group.file", "");
    EXPECT_EQ(files.containerURL("group.file"), std::nullopt);

    fs::create_directory(root / "group.other");
    if (chown((root / "group.other").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "changing owners needs root";
    EXPECT_EQ(files.containerURL("group.other"), std::nullopt);
}

TEST_F(ShareFilesInboxTest, InboxFoldersArePrivateAndNeverLinks)
{
    const fs::path inbox = root / "data/group.test/Inbox";
    EXPECT_EQ(mode(inbox), 0700u);
    EXPECT_EQ(mode(staging), 0700u);

    fs::create_directory(inbox / "Ready");
    fs::permissions(inbox / "Ready", fs::perms(0755));
    EXPECT_TRUE(files.createDirectory(inbox / "Ready"));
    EXPECT_EQ(mode(inbox / "Ready"), 0700u);

    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", inbox / "Linked");
    EXPECT_FALSE(files.createDirectory(inbox / "Linked"));
    EXPECT_FALSE(files.createDirectory(inbox / "Linked" / "Below"));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_FALSE(files.copyItem(root / "source", inbox / "Linked" / "copy"));
    EXPECT_FALSE(files.moveItem(root / "source", inbox / "Linked" / "moved"));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_TRUE(fs::exists(root / "source"));
}

TEST_F(ShareFilesInboxTest, CopiesMakeNewPrivateFilesAndNeverWriteThroughAName)
{
    EXPECT_TRUE(files.copyItem(root / "source", staging / "copy"));
    EXPECT_EQ(readFile(staging / "copy"), "shared bytes");
    EXPECT_EQ(mode(staging / "copy"), 0600u);

    EXPECT_FALSE(files.copyItem(root / "source", staging / "copy")); // exists
    fs::create_symlink(root / "victim", staging / "link");
    EXPECT_FALSE(files.copyItem(root / "source", staging / "link"));
    fs::create_symlink(root / "absent", staging / "dangling");
    EXPECT_FALSE(files.copyItem(root / "source", staging / "dangling"));
    EXPECT_EQ(readFile(root / "victim"), "victim");
    EXPECT_FALSE(fs::exists(root / "absent"));

    // Sources that are not regular files leave nothing behind.
    fs::create_directory(root / "folder");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    for (const char* source : {"folder", "pipe", "missing"}) {
        EXPECT_FALSE(files.copyItem(root / source, staging / source)) << source;
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging / source))) << source;
    }
}

TEST_F(ShareFilesInboxTest, MovesNeverReplaceAnExistingName)
{
    const fs::path ready = root / "data/group.test/Inbox/Ready";
    ASSERT_TRUE(files.createDirectory(ready));
    writeFile(staging / "a", "new");
    writeFile(ready / "a", "old");
    fs::create_symlink(root / "absent", ready / "b");

    EXPECT_FALSE(files.moveItem(staging / "a", ready / "a"));
    EXPECT_FALSE(files.moveItem(staging / "a", ready / "b"));
    EXPECT_EQ(readFile(ready / "a"), "old");
    EXPECT_EQ(readFile(staging / "a"), "new");
    EXPECT_FALSE(fs::exists(root / "absent"));

    EXPECT_TRUE(files.moveItem(staging / "a", ready / "c"));
    EXPECT_EQ(readFile(ready / "c"), "new");
    EXPECT_FALSE(fs::exists(staging / "a"));

    EXPECT_TRUE(files.removeItem(ready / "c"));
    EXPECT_FALSE(files.removeItem(ready / "c"));
    EXPECT_FALSE(files.removeItem(ready)); // never a folder
}

TEST(ShareFilesDataHomeTest, DataHomeFollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data")},
        {nullptr, "/home/u", fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "relative", std::nullopt},
    };
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    };
    const auto xdg = saved("XDG_DATA_HOME"), home = saved("HOME");
    for (const auto& c : cases) {
        restore("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(ShareFiles::dataHomeFromEnvironment(), c.expected)
            << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    restore("XDG_DATA_HOME", xdg);
    restore("HOME", home);
}
