#include "apps/shot/LauncherWatch.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

OverlayArgs withShots(const std::vector<std::string>& paths, std::string report = {})
{
    OverlayArgs args;
    for (const std::string& path : paths)
        args.shots.push_back({{0, 0, 100, 100}, path});
    args.report = std::move(report);
    args.shotsReadyFd = 3;
    return args;
}

TEST(LauncherWatchTest, OnlyTheCapturesOwnPrivateFolderIsEverTaken)
{
    const std::string run = "/run/user/1000";
    const std::string folder = run + "/mirrowen-capture-a1B2c3";
    const struct {
        const char* what;
        OverlayArgs args;
        std::string temporary;
        std::optional<std::string> expected;
    } cases[] = {
        {"two monitors and the report",
         withShots({folder + "/monitor-1.pam", folder + "/monitor-2.pam"}, folder + "/ending"), run, folder},
        {"a runtime folder spelled with a trailing slash", withShots({folder + "/monitor-1.pam"}), run + "/",
         folder},
        {"the host's own files", withShots({"/home/u/shot.png"}), run, std::nullopt},
        {"a file beside the folders", withShots({run + "/monitor-1.pam"}), run, std::nullopt},
        {"a folder of another name", withShots({run + "/mirrowen-captures-a1B2c3/monitor-1.pam"}), run,
         std::nullopt},
        {"a folder name one character short", withShots({run + "/mirrowen-capture-a1B2c/m.pam"}), run,
         std::nullopt},
        {"the folder elsewhere", withShots({"/tmp/mirrowen-capture-a1B2c3/monitor-1.pam"}), run,
         std::nullopt},
        {"deeper inside the folder", withShots({folder + "/sub/monitor-1.pam"}), run, std::nullopt},
        {"out of the folder again", withShots({folder + "/../monitor-1.pam"}), run, std::nullopt},
        {"the folder itself", withShots({folder + "/"}), run, std::nullopt},
        {"two capture folders", withShots({folder + "/m.pam", run + "/mirrowen-capture-zzzzzz/m.pam"}), run,
         std::nullopt},
        {"one shot in the folder, one not", withShots({folder + "/m.pam", "/home/u/shot.png"}), run,
         std::nullopt},
        {"a report elsewhere", withShots({folder + "/m.pam"}, "/home/u/ending"), run, std::nullopt},
        {"a relative path", withShots({"mirrowen-capture-a1B2c3/m.pam"}), run, std::nullopt},
        {"no temporary directory", withShots({folder + "/m.pam"}), "", std::nullopt},
        {"no shots", withShots({}), run, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LauncherWatch::privateFolder(c.args, c.temporary), c.expected) << c.what;
}

} // namespace
