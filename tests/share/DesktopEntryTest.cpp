// Desktop entries: the Exec line taken apart, the entry found by its id in the data folders, and
// the command built from it.
#include "share/DesktopEntry.h"

#include "support/FileBytes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <regex>

namespace fs = std::filesystem;

namespace {

using Arguments = std::vector<std::string>;

std::string failureOf(const auto& result)
{
    const auto* failure = std::get_if<DesktopEntry::Failure>(&result);
    return failure ? failure->reason : std::string();
}

class DesktopEntryFolders : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
        home = root / "home";
        system = root / "system";
        bin = root / "bin";
        fs::create_directories(bin);
        writeFile(bin / "host", "#!/bin/sh\n");
        fs::permissions(bin / "host", fs::perms(0755));
        writeFile(bin / "plain", "not executable\n");
    }

    static void entry(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        writeFile(file, text);
    }

    std::vector<fs::path> dirs() const { return {home, system}; }

    QTemporaryDir scratch;
    fs::path root, home, system, bin;
};

} // namespace

TEST(DesktopEntryTest, ExecLinesBecomeArgumentsAsTheDesktopReadsThem)
{
    const std::pair<const char*, Arguments> cases[] = {
        {"mirrowen", {"mirrowen"}},
        {"  mirrowen   --a\t--b  ", {"mirrowen", "--a", "--b"}},
        {R"(mirrowen "two words" "")", {"mirrowen", "two words", ""}},
        {R"("/opt/My App/host" --x)", {"/opt/My App/host", "--x"}},
        {R"(mirrowen "say \"hi\"" "\`x\` \$HOME")", {"mirrowen", "say \"hi\"", "`x` $HOME"}},
        // The string escapes come first: four backslashes are one in the argument.
        {R"(mirrowen "a\\\\b" "\\$x")", {"mirrowen", "a\\b", "$x"}},
        // \s is a plain space by then: outside quotes it separates.
        {R"(mirrowen a\sb "c\sd" x\ty)", {"mirrowen", "a", "b", "c d", "x", "y"}},
        {R"(mirrowen --name="a b"c)", {"mirrowen", "--name=a bc"}},
        {"mirrowen %f %F %u %U %d %D %n %N %i %c %k %v %m", {"mirrowen"}},
        {"mirrowen --file=%f %U end", {"mirrowen", "--file=", "end"}},
        {R"(mirrowen 100%% "%%d" %%u)", {"mirrowen", "100%", "%d", "%u"}},
        {R"(mirrowen "%f")", {"mirrowen", ""}},
        {"env LANG=C mirrowen", {"env", "LANG=C", "mirrowen"}},
        {"蜃影 --标题=截图", {"蜃影", "--标题=截图"}},
    };
    for (const auto& [exec, expected] : cases) {
        SCOPED_TRACE(exec);
        const auto result = DesktopEntry::execArguments(exec);
        ASSERT_TRUE(std::holds_alternative<Arguments>(result)) << failureOf(result);
        EXPECT_EQ(std::get<Arguments>(result), expected);
    }
}

TEST(DesktopEntryTest, MalformedExecLinesRunNothing)
{
    for (const char* exec : {
             "",
             "   ",
             "%U",
             R"("" --x)",
             R"(mirrowen "unterminated)",
             R"(mirrowen "a\qb")",
             R"(mirrowen "trailing\)",
             R"(mirrowen "$HOME")",
             R"(mirrowen "`id`")",
             "mirrowen; rm -rf /",
             "mirrowen | tee x",
             "mirrowen > out",
             "mirrowen $HOME",
             "mirrowen `id`",
             "mirrowen 'quoted'",
             "mirrowen a\\b",
             "mirrowen ~/x",
             "mirrowen *",
             "mirrowen %x",
             "mirrowen 50%",
             "A=1 mirrowen",
         }) {
        SCOPED_TRACE(exec);
        EXPECT_NE(failureOf(DesktopEntry::execArguments(exec)), "");
    }
}

TEST(DesktopEntryTest, StringEscapesDecodeAndLeaveOthersAsWritten)
{
    EXPECT_EQ(DesktopEntry::unescapeString(R"(a\sb\nc\td\re\\f)"), "a b\nc\td\re\\f");
    EXPECT_EQ(DesktopEntry::unescapeString(R"(\"\$\`\q\)"), R"(\"\$\`\q\)");
}

TEST(DesktopEntryTest, OnlyTheDesktopEntryGroupIsRead)
{
    const auto keys = DesktopEntry::mainGroup("# comment\n"
                                              "[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Exec = first --x \r\n"
                                              "Exec=second\n"
                                              "Exec[de]=localized\n"
                                              "\n"
                                              "[Desktop Action new]\n"
                                              "Name=action\n"
                                              "[Desktop Entry]\n"
                                              "Name=repeated group\n");
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::map<std::string, std::string>{
                         {"Type", "Application"}, {"Exec", "first --x"}, {"Exec[de]", "localized"}}));
    EXPECT_FALSE(DesktopEntry::mainGroup("[Desktop Action new]\nExec=x\n"));
    EXPECT_FALSE(DesktopEntry::mainGroup("Exec=x\n"));
    EXPECT_FALSE(DesktopEntry::mainGroup(""));
}

TEST(DesktopEntryTest, StartupIdsHaveTheUsualForm)
{
    EXPECT_EQ(DesktopEntry::startupId("MirrowenShare", 4242, "box-1.local", 123456),
              "MirrowenShare-4242-box-1.local-123456_TIME123456");
    EXPECT_EQ(DesktopEntry::startupId("MirrowenShare", 7, "a b/c\n", 0), "MirrowenShare-7-a_b_c_-0_TIME0");
}

TEST_F(DesktopEntryFolders, EntriesAreFoundByIdInTheFirstDataFolderThatHasThem)
{
    entry(system / "applications/mirrowen.desktop", "[Desktop Entry]\n");
    entry(system / "applications/vendor/tools/app.desktop", "[Desktop Entry]\n");
    entry(system / "applications/vendor-tools/other.desktop", "[Desktop Entry]\n");
    entry(home / "applications/home-only.desktop", "[Desktop Entry]\n");
    std::error_code ignored;
    fs::create_directories(system / "applications/nested", ignored);
    fs::create_directories(system / "applications/folder.desktop", ignored);

    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"mirrowen.desktop", system / "applications/mirrowen.desktop"},
        {"home-only.desktop", home / "applications/home-only.desktop"},
        {"vendor-tools-app.desktop", system / "applications/vendor/tools/app.desktop"},
        {"vendor-tools-other.desktop", system / "applications/vendor-tools/other.desktop"},
        {"vendor-app.desktop", std::nullopt},
        {"folder.desktop", std::nullopt},
        {"missing.desktop", std::nullopt},
        {"mirrowen", std::nullopt},
        {"", std::nullopt},
        {"../applications/mirrowen.desktop", std::nullopt},
        {"..-applications-mirrowen.desktop", std::nullopt},
        {".desktop", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(DesktopEntry::findEntry(id, dirs()), expected);
    }

    // The data home comes first.
    entry(home / "applications/mirrowen.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(DesktopEntry::findEntry("mirrowen.desktop", dirs()), home / "applications/mirrowen.desktop");
}

TEST_F(DesktopEntryFolders, ProgramsAreAbsoluteOrFoundInTheSearchPath)
{
    const std::string path = "relative:" + (root / "none").string() + "::" + bin.string();
    EXPECT_EQ(DesktopEntry::findProgram("host", path), bin / "host");
    EXPECT_EQ(DesktopEntry::findProgram((bin / "host").string(), ""), bin / "host");
    EXPECT_EQ(DesktopEntry::findProgram("plain", path), std::nullopt);
    EXPECT_EQ(DesktopEntry::findProgram("bin/host", path), std::nullopt);
    EXPECT_EQ(DesktopEntry::findProgram("missing", path), std::nullopt);
    EXPECT_EQ(DesktopEntry::findProgram("host", "relative:bin"), std::nullopt);
}

TEST_F(DesktopEntryFolders, TheCommandIsTheExecLineWithTheExtraArgumentsAppended)
{
    entry(system / "applications/mirrowen.desktop",
          "[Desktop Entry]\nType=Application\nName=Mirrowen\nExec=host \"--title=a b\" %U\n");
    const auto result =
        DesktopEntry::commandFor("mirrowen.desktop", dirs(), bin.string(), {"--mirrowen-inbox"});
    ASSERT_TRUE(std::holds_alternative<DesktopEntry::Command>(result)) << failureOf(result);
    EXPECT_EQ(std::get<DesktopEntry::Command>(result),
              (DesktopEntry::Command{bin / "host", {"host", "--title=a b", "--mirrowen-inbox"}}));
}

TEST_F(DesktopEntryFolders, EntriesThatCannotBeRunSayWhy)
{
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "no desktop entry found"},
        {"Exec=host\n", "no \\[Desktop Entry\\] group"},
        {"[Desktop Entry]\nName=x\n", "no Exec key"},
        {"[Desktop Entry]\nExec=host \"open\n", "unterminated quote"},
        {"[Desktop Entry]\nExec=missing-program\n", "program not found: missing-program"},
        {"[Desktop Entry]\nExec=plain\n", "program not found: plain"},
        {"[Desktop Entry]\nExec=host\nHidden=true\n", "hidden"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text ? text : "(no file)");
        fs::remove(system / "applications/mirrowen.desktop");
        if (text)
            entry(system / "applications/mirrowen.desktop", text);
        const auto result = DesktopEntry::commandFor("mirrowen.desktop", dirs(), bin.string(), {"--x"});
        EXPECT_TRUE(std::regex_search(failureOf(result), std::regex(reason))) << failureOf(result);
    }
}
