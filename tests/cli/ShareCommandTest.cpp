// The built MirrowenShare run as the desktop's share menu runs it, from inside a fake host
// application bundle whose executable records how it was started.
#include "share/ShareHost.h"
#include "support/FileBytes.h"
#include "support/Process.h"

#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string uuidPattern = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
const std::string pdfBytes = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
/// A valid zip archive holding one empty file "a".
const std::string zipBytes =
    std::string("PK\x03\x04\x0a\0\0\0\0\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0a"
                "PK\x01\x02\x14\0\x0a\0\0\0\0\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0\0\0"
                "\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0a"
                "PK\x05\x06\0\0\0\0\x01\0\x01\0\x2f\0\0\0\x1f\0\0\0\0\0",
                31 + 47 + 22);

std::vector<std::string> names(const fs::path& dir)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

/// One start of the fake host: its pid, where its output went, its arguments.
struct Launch {
    pid_t pid = 0;
    std::string stdoutTarget, stderrTarget, arguments;
};

class ShareCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
        host = root / "Mirrowen.app";
        extension = host / "PlugIns" / "MirrowenShare.appex";
        fs::create_directories(extension);
        fs::copy_file(MIRROWEN_SHARE_BIN, extension / "MirrowenShare");
        writeFile(extension / "Info.conf", "MWShareGroup=group.test.share\n");
        // The host records itself in one append, then stays a while: a descriptor it inherited
        // from a caller's pipe would hold that caller until it ends.
        writeFile(host / "Mirrowen", "#!/bin/sh\n"
                                     "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                                     "printf '%s|%s|%s|%s\\n' \"$$\" \"$o\" \"$e\" \"$*\" >> '" +
                                         (root / "launches").string() +
                                         "'\n"
                                         "exec sleep 30\n");
        fs::permissions(host / "Mirrowen", fs::perms(0755));
        fs::create_directories(root / "files");
        fs::create_directories(root / "runtime");
        fs::create_directories(root / "types");
        fs::create_directory_symlink("/usr/share/mime", root / "types" / "mime");
    }

    void TearDown() override
    {
        for (const auto& launch : launchesNow())
            if (launch.pid > 0)
                kill(launch.pid, SIGTERM);
    }

    ProcessOptions shareOptions() const
    {
        ProcessOptions options;
        // Desktop entries only where a test puts them; the system's file types all the same.
        options.env = {{"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_DATA_DIRS", (root / "system").string() + ":" + (root / "types").string()},
                       {"XDG_RUNTIME_DIR", (root / "runtime").string()}};
        options.timeoutMs = 20000;
        return options;
    }

    ProcessResult share(const std::vector<std::string>& arguments, const fs::path& program = {})
    {
        return runProcess(program.empty() ? (extension / "MirrowenShare").string() : program.string(),
                          arguments, shareOptions());
    }

    /// Shares quietly: exit 0, no output, no hang, no temporary copy left behind.
    void shareQuietly(const std::vector<std::string>& arguments, const fs::path& program = {})
    {
        const ProcessResult r = share(arguments, program);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names(root / "runtime"), std::vector<std::string>{});
    }

    std::vector<Launch> launchesNow() const
    {
        std::vector<Launch> found;
        for (const auto& line : lines(readFile(root / "launches"))) {
            std::smatch m;
            if (std::regex_match(line, m, std::regex("([0-9]+)\\|([^|]*)\\|([^|]*)\\|(.*)")))
                found.push_back({std::stoi(m[1]), m[2], m[3], m[4]});
        }
        return found;
    }

    /// The launches once there are `count` of them; the host starts detached, so it is waited for.
    std::vector<Launch> launches(size_t count) const
    {
        for (int i = 0; i < 200 && launchesNow().size() < count; ++i)
            std::this_thread::sleep_for(50ms);
        return launchesNow();
    }

    std::string file(const std::string& name, const std::string& bytes)
    {
        writeFile(root / "files" / name, bytes);
        return (root / "files" / name).string();
    }

    fs::path inbox(const char* which, const char* group = "group.test.share") const
    {
        return root / "data" / group / "Inbox" / which;
    }

    QTemporaryDir scratch;
    fs::path root, host, extension;
};

/// Shares large enough that a copy takes a moment, to be caught half-way.
class ShareInterruptionTest : public ShareCommandTest {
protected:
    /// 300 MB that take no room in the source (a hole); the copies are real.
    static constexpr off_t bigSize = off_t(300) << 20;

    enum class Phase { temporaryCopy, staging };

    /// A run frozen (SIGSTOP) while one of its copies was under way.
    struct Frozen {
        std::unique_ptr<BackgroundProcess> process;
        fs::path temporaryFolder; // its folder in the runtime directory
        fs::path partial;         // the copy caught half-way
    };

    std::string bigFile(const std::string& name)
    {
        const std::string path = file(name, "");
        EXPECT_EQ(truncate(path.c_str(), bigSize), 0);
        return path;
    }

    /// Everything in the runtime, staging and ready folders.
    std::set<fs::path> everything() const
    {
        std::set<fs::path> found;
        for (const fs::path& dir : {root / "runtime", inbox("Staging"), inbox("Ready")})
            for (const auto& name : names(dir))
                found.insert(dir / name);
        return found;
    }

    /// The file being written in phase: a copy in a folder of the runtime directory, or a staged
    /// file; only one that was not there before.
    std::optional<fs::path> copyInPhase(Phase phase, const std::set<fs::path>& before) const
    {
        for (const fs::path& entry : everything()) {
            if (before.count(entry))
                continue;
            if (phase == Phase::staging && entry.parent_path() == inbox("Staging"))
                return entry;
            if (phase == Phase::temporaryCopy && entry.parent_path() == root / "runtime")
                for (const auto& name : names(entry))
                    return entry / name;
        }
        return std::nullopt;
    }

    static off_t sizeOf(const fs::path& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    static bool stopped(pid_t pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }

    /// Shares `path` and freezes the run while its copy of that phase is under way. A copy that
    /// finished before it was caught does not count: that run is killed, what it made removed,
    /// and another one started.
    Frozen freezeMidCopy(const std::string& path, Phase phase)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::set<fs::path> before = everything();
            Frozen frozen{std::make_unique<BackgroundProcess>((extension / "MirrowenShare").string(),
                                                              std::vector<std::string>{path}, shareOptions()),
                          {},
                          {}};
            const pid_t pid = frozen.process->pid();
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            std::optional<fs::path> partial;
            while (!partial && frozen.process->running() && std::chrono::steady_clock::now() < deadline)
                if (const auto copy = copyInPhase(phase, before); copy && sizeOf(*copy) < bigSize) {
                    kill(pid, SIGSTOP);
                    partial = copy;
                }
            while (partial && !stopped(pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            if (partial && stopped(pid) && sizeOf(*partial) < bigSize) {
                for (const fs::path& entry : everything())
                    if (!before.count(entry) && entry.parent_path() == root / "runtime")
                        frozen.temporaryFolder = entry;
                frozen.partial = *partial;
                return frozen;
            }
            kill(pid, SIGKILL);
            frozen.process->wait(5000);
            for (const fs::path& entry : everything())
                if (!before.count(entry))
                    fs::remove_all(entry);
        }
        ADD_FAILURE() << "no copy was ever caught under way";
        return {};
    }
};

} // namespace

TEST_F(ShareCommandTest, EachRunDeliversOneFileUnderItsNameAndStartsTheHostOnce)
{
    const std::string text = "a few words of plain text\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string name;    // pattern of the new name in Inbox/Ready
        std::string content; // of the delivered file
    };
    const Case cases[] = {
        {{file("Report.pdf", pdfBytes)}, "share-" + uuidPattern + "~Report\\.pdf", pdfBytes},
        {{"file://" + file("photos.zip", zipBytes)}, "mw-" + uuidPattern + "\\.zip", zipBytes},
        {{file("notes", text)}, "share-" + uuidPattern + "~分享文件-[0-9]{8}-[0-9]{4}\\.txt", text},
        {{file("blob", std::string("\x00\x01\x02", 3))},
         "share-" + uuidPattern + "~blob",
         std::string("\x00\x01\x02", 3)},
        // Three files in one run: only the first arrives.
        {{file("first.csv", "a,b\n"), file("second.pdf", pdfBytes), file("third.zip", zipBytes)},
         "share-" + uuidPattern + "~first\\.csv",
         "a,b\n"},
    };
    std::vector<std::string> before;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.arguments.front());
        shareQuietly(c.arguments);
        const auto after = names(inbox("Ready"));
        ASSERT_EQ(after.size(), before.size() + 1);
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(std::regex_match(added.front(), std::regex(c.name))) << added.front();
        EXPECT_EQ(readFile(inbox("Ready") / added.front()), c.content);
        EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
        before = after;

        const auto started = launches(i + 1);
        ASSERT_EQ(started.size(), i + 1);
        EXPECT_EQ(started.back().arguments, "--mirrowen-inbox");
        EXPECT_EQ(started.back().stdoutTarget, "/dev/null");
        EXPECT_EQ(started.back().stderrTarget, "/dev/null");
    }
    struct stat st {};
    ASSERT_EQ(stat(inbox("Ready").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShareCommandTest, BadArgumentsEndQuietlyWithNothingDelivered)
{
    fs::create_directory(root / "files" / "folder");
    ASSERT_EQ(mkfifo((root / "files" / "pipe").c_str(), 0600), 0);
    std::vector<std::vector<std::string>> runs = {
        {},
        {""},
        {(root / "files" / "missing.pdf").string()},
        {(root / "files" / "folder").string()},
        {(root / "files" / "pipe").string()},
        {"https://example.com/Report.pdf"},
        {"file://otherhost/etc/hostname"},
        {"--help"},
    };
    if (geteuid() != 0) {
        const std::string locked = file("locked.pdf", pdfBytes);
        fs::permissions(locked, fs::perms::none);
        runs.push_back({locked});
    }
    for (const auto& arguments : runs) {
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
        shareQuietly(arguments);
        EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{});
        EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
    }
    // A good share afterwards starts the host: it must be the only start there was.
    shareQuietly({file("Report.pdf", pdfBytes)});
    EXPECT_EQ(names(inbox("Ready")).size(), 1u);
    EXPECT_EQ(launches(1).size(), 1u);
}

TEST_F(ShareCommandTest, MissingOrUnsafeSettingsDoNothingAtAll)
{
    for (const char* settings :
         {"", "Other=1\n", "MWShareGroup=\n", "MWShareGroup=../escaped\n", "MWShareGroup=a/b\n"}) {
        SCOPED_TRACE(settings);
        writeFile(extension / "Info.conf", settings);
        shareQuietly({file("Report.pdf", pdfBytes)});
        EXPECT_FALSE(fs::exists(root / "data"));
        EXPECT_FALSE(fs::exists(root / "escaped"));
    }
    fs::remove(extension / "Info.conf");
    shareQuietly({file("Report.pdf", pdfBytes)});
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_TRUE(launchesNow().empty());
}

TEST_F(ShareCommandTest, TheBuiltProgramOutsideAnyAppDeliversWithItsDefaultGroup)
{
    const fs::path built = MIRROWEN_SHARE_BIN;
    const InfoConfBundle settings(built.parent_path());
    const auto group = settings.infoValue("MWShareGroup");
    ASSERT_TRUE(group && !group->empty()) << "the build writes Info.conf beside the program";
    const auto entry = settings.infoValue("MWHostDesktopEntry");
    ASSERT_TRUE(entry && entry->ends_with(".desktop")) << "the build names the host's desktop entry";
    // No entry of that name is installed here: the one line says so.
    const ProcessResult r = share({file("Report.pdf", pdfBytes)}, built);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "MirrowenShare: cannot start the host application " + *entry + ": no desktop entry found\n");
    const auto delivered = names(inbox("Ready", group->c_str()));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(std::regex_match(delivered.front(), std::regex("share-" + uuidPattern + "~Report\\.pdf")));
    // The one start on record comes from the run inside the bundle.
    shareQuietly({file("Other.pdf", pdfBytes)});
    EXPECT_EQ(launches(1).size(), 1u);
}

/// MirrowenShare installed the desktop's way, in a plain bin/ folder, with the host's desktop entry
/// in the data folders; the stand-in host records its arguments and environment.
class ShareDesktopEntryTest : public ShareCommandTest {
protected:
    void SetUp() override
    {
        ShareCommandTest::SetUp();
        installed = root / "prefix" / "bin" / "MirrowenShare";
        fs::create_directories(installed.parent_path());
        fs::copy_file(MIRROWEN_SHARE_BIN, installed);
        writeFile(installed.parent_path() / "Info.conf",
                  "MWShareGroup=group.test.share\nMWHostDesktopEntry=vendor-host.desktop\n");
        // A folder name with a blank and a '$', which the Exec line has to quote.
        standIn = root / "host $dir" / "stand-in";
        fs::create_directories(standIn.parent_path());
        writeFile(standIn, "#!/bin/sh\n"
                           "o=$(readlink /proc/$$/fd/1)\n"
                           "{ echo \"pid=$$\"; echo \"out=$o\";\n"
                           "  echo \"id=$DESKTOP_STARTUP_ID\"; echo \"token=$XDG_ACTIVATION_TOKEN\";\n"
                           "  for a; do echo \"arg=$a\"; done; } > '" +
                               (root / "record.tmp").string() + "'\nmv '" + (root / "record.tmp").string() +
                               "' '" + (root / "record").string() + "'\nexec sleep 30\n");
        fs::permissions(standIn, fs::perms(0755));
        fs::create_directories(root / "path");
        fs::create_symlink(standIn, root / "path" / "mirrowen-stand-in");
    }

    void TearDown() override
    {
        for (const auto& line : lines(readFile(root / "record")))
            if (line.starts_with("pid="))
                kill(std::stoi(line.substr(4)), SIGTERM);
        ShareCommandTest::TearDown();
    }

    ProcessResult shareInstalled(const std::vector<std::string>& arguments,
                                 const std::string& path = "/usr/bin:/bin")
    {
        ProcessOptions options = shareOptions();
        options.env.emplace_back("PATH", path);
        options.env.emplace_back("DESKTOP_STARTUP_ID", "stale-id");
        return runProcess(installed.string(), arguments, options);
    }

    static void entry(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        writeFile(file, text);
    }

    /// The stand-in's record once it is written, as lines.
    std::vector<std::string> record() const
    {
        for (int i = 0; i < 200 && !fs::exists(root / "record"); ++i)
            std::this_thread::sleep_for(50ms);
        return lines(readFile(root / "record"));
    }

    /// The stand-in's path for inside quotes: its '$' escaped, written "\\\\$" in the file since
    /// the string escapes are decoded first.
    std::string quotedStandIn() const
    {
        std::string quoted;
        for (const char c : standIn.string())
            quoted += c == '$' ? std::string("\\\\$") : std::string(1, c);
        return quoted;
    }

    fs::path installed, standIn;
};

TEST_F(ShareDesktopEntryTest, TheHostStartsFromItsDesktopEntryWithAStartupId)
{
    struct Case {
        fs::path entryFile;
        std::string exec;
        std::string path;
        std::vector<std::string> arguments; // after the program
    };
    const std::string quotedProgram = quotedStandIn();
    const Case cases[] = {
        // In the system data folder, a '-' of the id standing for a subfolder.
        {root / "system/applications/vendor/host.desktop",
         "\"" + quotedProgram + "\" \"--title=Mirrowen 截图\" a\\sb \"say \\\\\"hi\\\\\"\" 100%% %U",
         "/usr/bin:/bin",
         {"--title=Mirrowen 截图", "a", "b", "say \"hi\"", "100%", "--mirrowen-inbox"}},
        // The data home comes first; a bare name is looked up in PATH.
        {root / "data/applications/vendor-host.desktop",
         "mirrowen-stand-in %f --flag",
         "/usr/bin:" + (root / "path").string(),
         {"--flag", "--mirrowen-inbox"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        fs::remove(root / "record");
        entry(c.entryFile, "# The stand-in host\n[Desktop Entry]\nType=Application\nName=Mirrowen\nExec=" +
                               c.exec + "\n\n[Desktop Action other]\nExec=other\n");
        const ProcessResult r = shareInstalled({file("Report.pdf", pdfBytes)}, c.path);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const auto recorded = record();
        ASSERT_GE(recorded.size(), 4u);
        kill(std::stoi(recorded[0].substr(4)), SIGTERM);
        EXPECT_EQ(recorded[1], "out=/dev/null");
        std::smatch id;
        ASSERT_TRUE(
            std::regex_match(recorded[2], id, std::regex("id=MirrowenShare-([0-9]+)-[^ ]+-([0-9]+)_TIME\\2")))
            << recorded[2];
        EXPECT_EQ(recorded[3], "token=" + recorded[2].substr(3));
        std::vector<std::string> arguments;
        for (size_t i = 4; i < recorded.size(); ++i)
            arguments.push_back(recorded[i].substr(recorded[i].find('=') + 1));
        EXPECT_EQ(arguments, c.arguments);
    }
    EXPECT_EQ(names(inbox("Ready")).size(), std::size(cases));
    EXPECT_TRUE(launchesNow().empty());
}

TEST_F(ShareDesktopEntryTest, AnEntryThatCannotStartTheHostStillDeliversAndSaysSoInOneLine)
{
    // Executable, but no program: the start itself fails.
    const fs::path garbage = root / "garbage";
    writeFile(garbage, std::string("\x01\x02 not a program\n"));
    fs::permissions(garbage, fs::perms(0755));
    const std::string garbageEntry = "[Desktop Entry]\nExec=\"" + garbage.string() + "\"\n";
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "no desktop entry found"},
        {"Exec=/bin/true\n", "no \\[Desktop Entry\\] group"},
        {"[Desktop Entry]\nName=Mirrowen\n", "no Exec key"},
        {"[Desktop Entry]\nExec=\"/bin/true --unclosed\n", "unterminated quote"},
        {"[Desktop Entry]\nExec=/bin/true; touch pwned\n", "unquoted ;"},
        {"[Desktop Entry]\nExec=no-such-host-program --x\n", "program not found: no-such-host-program"},
        {garbageEntry.c_str(), "garbage: Exec format error"},
    };
    size_t delivered = 0;
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text ? text : "(no entry)");
        fs::remove_all(root / "system");
        if (text)
            entry(root / "system/applications/vendor-host.desktop", text);
        const ProcessResult r = shareInstalled({file("Report.pdf", pdfBytes)});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex("MirrowenShare: cannot start the host application "
                                                       "vendor-host\\.desktop: [^\n]*" +
                                                       std::string(reason) + "\n")))
            << r.err;
        EXPECT_EQ(names(inbox("Ready")).size(), ++delivered);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(root / "record"));
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_TRUE(launchesNow().empty());
}

TEST_F(ShareDesktopEntryTest, InsideABundleTheBundlesHostIsStartedAndTheEntryIsNotRead)
{
    entry(root / "system/applications/vendor-host.desktop",
          "[Desktop Entry]\nExec=\"" + quotedStandIn() + "\"\n");
    writeFile(extension / "Info.conf",
              "MWShareGroup=group.test.share\nMWHostDesktopEntry=vendor-host.desktop\n");
    shareQuietly({file("Report.pdf", pdfBytes)});
    ASSERT_EQ(launches(1).size(), 1u);
    EXPECT_EQ(launches(1).front().arguments, "--mirrowen-inbox");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(root / "record"));
}

TEST_F(ShareInterruptionTest, AStopSignalMidCopyRemovesTheRunsCopiesAndEndsTheRunAsTheSignalWould)
{
    const std::string big = bigFile("big.dat");
    struct Case {
        int signal;
        Phase phase;
        const char* what;
    };
    const Case cases[] = {
        {SIGTERM, Phase::temporaryCopy, "SIGTERM while the temporary copy is made"},
        {SIGTERM, Phase::staging, "SIGTERM while staging"},
        {SIGINT, Phase::staging, "SIGINT while staging"},
        {SIGHUP, Phase::temporaryCopy, "SIGHUP while the temporary copy is made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frozen run = freezeMidCopy(big, c.phase);
        ASSERT_TRUE(run.process);
        EXPECT_TRUE(fs::exists(run.temporaryFolder));
        kill(run.process->pid(), c.signal);
        kill(run.process->pid(), SIGCONT);
        const ProcessResult r = run.process->wait(60000); // 300 MB on a busy machine
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, c.signal) << "exit code " << r.exitCode;
        EXPECT_EQ(everything(), std::set<fs::path>{});
    }
    EXPECT_TRUE(launchesNow().empty());
}

TEST_F(ShareInterruptionTest, WhatAKilledRunLeftGoesAtTheNextStartWhileARunningShareKeepsItsCopies)
{
    const std::string big = bigFile("big.dat");
    Frozen killed = freezeMidCopy(big, Phase::staging);
    ASSERT_TRUE(killed.process);
    kill(killed.process->pid(), SIGKILL);
    EXPECT_EQ(killed.process->wait(5000).signal, SIGKILL);
    const std::set<fs::path> leftovers{killed.temporaryFolder, killed.partial};
    ASSERT_EQ(everything(), leftovers);

    Frozen running = freezeMidCopy(big, Phase::staging);
    ASSERT_TRUE(running.process);
    const off_t runningSize = sizeOf(running.partial);

    // The next share: it cleans up after the killed run, and delivers.
    const ProcessResult next = share({file("Report.pdf", pdfBytes)});
    EXPECT_EQ(next.exitCode, 0);
    const auto ready = names(inbox("Ready"));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(std::regex_match(ready.front(), std::regex("share-" + uuidPattern + "~Report\\.pdf")));
    EXPECT_EQ(everything(),
              (std::set<fs::path>{running.temporaryFolder, running.partial, inbox("Ready") / ready.front()}));
    EXPECT_EQ(sizeOf(running.partial), runningSize);

    // The running share goes on from where it was and delivers whole.
    kill(running.process->pid(), SIGCONT);
    const ProcessResult r = running.process->wait(60000); // 300 MB on a busy machine
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
    EXPECT_EQ(names(root / "runtime"), std::vector<std::string>{});
    const fs::path delivered = inbox("Ready") / running.partial.filename();
    EXPECT_EQ(sizeOf(delivered), bigSize);
    EXPECT_EQ(launches(2).size(), 2u);
}
