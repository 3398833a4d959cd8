// ClaimsTest: claims held by this process and by others, lost to a sweep, let go by a process
// that dies; the sweep's refusals; a run's claims removed while other threads keep making more.
#include "system/Claims.h"

#include "support/FileBytes.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path)
{
    return fs::exists(fs::symlink_status(path));
}

/// A child process holding an exclusive flock on path until it is killed.
class LockHolder {
public:
    explicit LockHolder(const fs::path& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls here: the parent has threads.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            [[maybe_unused]] const ssize_t ignored = ::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        locked = pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holds() const { return locked; }
    /// Dies as a process killed with SIGKILL does: no clean-up of its own.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    bool locked = false;
};

class ClaimsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        dir = scratch.path().toStdString();
    }

    fs::path made(const std::string& name, bool directory)
    {
        const fs::path path = dir / name;
        if (directory) {
            fs::create_directory(path);
            writeFile(path / "inside", "left over");
        } else {
            writeFile(path, "left over");
        }
        return path;
    }

    QTemporaryDir scratch;
    fs::path dir;
};

} // namespace

TEST_F(ClaimsTest, SweepsRemoveOnlyUnclaimedEntriesOfTheirKindPrefixAndUser)
{
    struct Case {
        const char* name;
        bool directory;
        Claims::Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"run-dead-folder", true, Claims::Kind::directory, true},
        {"run-dead-file", false, Claims::Kind::file, true},
        {"other-dead-file", false, Claims::Kind::file, true}, // the second prefix
        {"unrelated", true, Claims::Kind::directory, false},
        {"run-file-not-folder", false, Claims::Kind::directory, false},
        {"run-folder-not-file", true, Claims::Kind::file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = made(c.name, c.directory);
        Claims::sweep(dir.string(), {"run-", "other-"}, c.kind);
        EXPECT_EQ(present(path), !c.removed);
        fs::remove_all(path);
    }

    // Links are never followed, pipes never waited on.
    fs::create_directory(dir / "target");
    writeFile(dir / "target" / "kept", "x");
    fs::create_directory_symlink(dir / "target", dir / "run-link");
    ASSERT_EQ(::mkfifo((dir / "run-pipe").c_str(), 0600), 0);
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::directory), 0);
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::file), 0);
    EXPECT_TRUE(present(dir / "run-link"));
    EXPECT_TRUE(present(dir / "target" / "kept"));
    EXPECT_TRUE(present(dir / "run-pipe"));

    // Another user's leftovers are not ours to judge (only root can make one here).
    const fs::path foreign = made("run-foreign", true);
    if (::chown(foreign.c_str(), 65534, 65534) == 0) {
        Claims::sweep(dir.string(), {"run-"}, Claims::Kind::directory);
        EXPECT_TRUE(present(foreign));
    }
    EXPECT_EQ(Claims::sweep((dir / "missing").string(), {"run-"}, Claims::Kind::directory), 0);
}

TEST_F(ClaimsTest, WhatALiveProcessHoldsStaysUntilItDies)
{
    for (const bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "folder" : "file");
        const Claims::Kind kind = directory ? Claims::Kind::directory : Claims::Kind::file;
        const fs::path path = made(directory ? "run-folder" : "run-file", directory);
        LockHolder holder(path);
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, kind), 0);
        EXPECT_TRUE(present(path));
        holder.kill();
        EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, kind), 1);
        EXPECT_FALSE(present(path));
    }
}

TEST_F(ClaimsTest, MadeEntriesAreClaimedUntilTheirClaimGoes)
{
    auto folder = Claims::makeDirectory((dir / "run-XXXXXX").string());
    ASSERT_TRUE(folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto file = Claims::createFile((dir / "run-file").string(), 0600);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->descriptor(), "abc", 3), 3);
    EXPECT_EQ(readFile(dir / "run-file"), "abc");

    // Held, even against a lock taken through another descriptor of this very process.
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::directory), 0);
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::file), 0);
    const std::string folderPath = folder->path();
    folder.reset();
    file.reset();
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::directory), 1);
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-"}, Claims::Kind::file), 1);
    EXPECT_FALSE(present(folderPath));

    // A new file never takes an existing name or goes through a link.
    writeFile(dir / "victim", "victim");
    fs::create_symlink(dir / "victim", dir / "run-link");
    fs::create_symlink(dir / "absent", dir / "run-dangling");
    for (const char* name : {"victim", "run-link", "run-dangling"})
        EXPECT_FALSE(Claims::createFile((dir / name).string(), 0600)) << name;
    EXPECT_EQ(readFile(dir / "victim"), "victim");
    EXPECT_FALSE(present(dir / "absent"));
}

TEST_F(ClaimsTest, AClaimNeedsTheLockAndAPathThatStillNamesWhatWasOpened)
{
    const auto opened = [&](const char* name) {
        writeFile(dir / name, "x");
        return ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    };
    EXPECT_TRUE(Claim::adopt(opened("kept"), (dir / "kept").string()));

    const int removed = opened("removed");
    fs::remove(dir / "removed");
    EXPECT_FALSE(Claim::adopt(removed, (dir / "removed").string())) << "a sweep came first";

    const int replaced = opened("replaced");
    writeFile(dir / "newer", "y");
    fs::rename(dir / "newer", dir / "replaced");
    EXPECT_FALSE(Claim::adopt(replaced, (dir / "replaced").string())) << "the name is someone else's now";

    const int taken = opened("taken");
    LockHolder holder(dir / "taken");
    ASSERT_TRUE(holder.holds());
    EXPECT_FALSE(Claim::adopt(taken, (dir / "taken").string())) << "another process holds it";
}

TEST_F(ClaimsTest, RemoveAllTakesEverythingHeldAndNothingAppearsAfter)
{
    ClaimedPaths claims;
    const auto folder = claims.makeDirectory((dir / "run-XXXXXX").string());
    ASSERT_TRUE(folder);
    const int inside = claims.createFile(*folder + "/copy", 0600);
    ASSERT_GE(inside, 0);
    ASSERT_EQ(::write(inside, "partial", 7), 7);
    ::close(inside); // the claim stays
    const int moved = claims.createFile((dir / "staged").string(), 0600);
    ASSERT_GE(moved, 0);
    ::close(moved);
    EXPECT_EQ(claims.held(),
              (std::vector<std::string>{*folder, *folder + "/copy", (dir / "staged").string()}));
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-", "staged"}, Claims::Kind::directory), 0);
    EXPECT_EQ(Claims::sweep(dir.string(), {"run-", "staged"}, Claims::Kind::file), 0);

    // Handed over (moved out): no longer the run's to remove.
    EXPECT_TRUE(claims.handOver((dir / "staged").string(), [&] {
        return ::rename((dir / "staged").c_str(), (dir / "ready").c_str()) == 0;
    }));
    EXPECT_FALSE(claims.handOver((dir / "unheld").string(), [] { return false; }));

    claims.removeAll();
    EXPECT_FALSE(present(*folder));
    EXPECT_TRUE(present(dir / "ready"));
    EXPECT_TRUE(claims.held().empty());
    EXPECT_FALSE(claims.makeDirectory((dir / "run-XXXXXX").string()));
    EXPECT_EQ(claims.createFile((dir / "late").string(), 0600), -1);
    EXPECT_FALSE(claims.handOver((dir / "ready").string(), [] { return true; }));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ClaimsTest, RemoveAllLeavesNothingWhileOtherThreadsAreMaking)
{
    ClaimedPaths claims;
    std::vector<std::thread> makers;
    std::atomic<int> made = 0;
    for (int t = 0; t < 3; ++t)
        makers.emplace_back([&, t] {
            for (int i = 0; i < 100000; ++i) {
                const auto folder = claims.makeDirectory((dir / "run-XXXXXX").string());
                if (!folder)
                    return;
                const int fd =
                    claims.createFile(*folder + "/copy-" + std::to_string(t) + "-" + std::to_string(i), 0600);
                if (fd < 0)
                    return;
                [[maybe_unused]] const ssize_t written = ::write(fd, "bytes", 5);
                ::close(fd);
                ++made;
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (made < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(made, 50);
    claims.removeAll();
    for (auto& maker : makers)
        maker.join();
    EXPECT_TRUE(fs::is_empty(dir));
}
