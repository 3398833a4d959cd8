// LauncherWatch: the launcher is the parent we started with; once it dies the kernel hands us to
// another (init or a subreaper), which getppid tells at no cost.
#include "apps/shot/LauncherWatch.h"

#include "system/Claims.h"
#include "system/Files.h"

#include <filesystem>
#include <unistd.h>

LauncherWatch::LauncherWatch(const OverlayArgs& args)
{
    if (args.shotsReadyFd < 0)
        return;
    folder = privateFolder(args, Files::temporaryDirectory());
    launcher = ::getppid();
}

LauncherWatch::~LauncherWatch()
{
    // The claim on the folder went with the launcher; a folder still claimed is not ours to take.
    if (folder && ::getppid() != launcher)
        Claims::removeUnclaimed(*folder, Claims::Kind::directory);
}

std::optional<std::string> LauncherWatch::privateFolder(const OverlayArgs& args,
                                                        const std::string& temporaryDirectory)
{
    if (temporaryDirectory.empty())
        return std::nullopt;
    std::optional<std::string> common;
    for (const ShotArg& shot : args.shots) {
        // Spelled as the capture command spells it: the folder made inside the temporary
        // directory, then "/" and a file name (no "..", no ".", no further folders).
        const std::size_t slash = shot.path.rfind('/');
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string parent = shot.path.substr(0, slash);
        const std::string file = shot.path.substr(slash + 1);
        const std::string name = std::filesystem::path(parent).filename().string();
        const bool plain = !file.empty() && file != "." && file != ".." &&
                           name.size() == frozenFolderPrefix.size() + 6 &&
                           name.starts_with(frozenFolderPrefix) &&
                           (std::filesystem::path(temporaryDirectory) / name).string() == parent;
        if (!plain || (common && *common != parent))
            return std::nullopt;
        common = parent;
    }
    if (common && !args.report.empty() && !args.report.starts_with(*common + "/"))
        return std::nullopt;
    return common;
}
