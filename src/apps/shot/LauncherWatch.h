// LauncherWatch: what the overlay does for a capture command that died before it (killed, as an
// out-of-memory killer or a crashed host does): nobody else removes the frozen images it handed
// over, so the overlay removes them as it ends, and only those inside the capture's own private
// folder. The overlay itself goes on: the user can still finish the capture.
#pragma once

#include "overlay/OverlayArgs.h"

#include <optional>
#include <string>
#include <sys/types.h>

class LauncherWatch {
public:
    /// Watches the launcher of a capture started with --shots-ready-fd: the parent process now.
    /// Watches nothing for any other run (the host's own frozen files are its to keep).
    explicit LauncherWatch(const OverlayArgs& args);
    /// Where the launcher is gone (we have another parent), removes its private folder, frozen
    /// images and report, unless someone still claims it.
    ~LauncherWatch();
    LauncherWatch(const LauncherWatch&) = delete;
    LauncherWatch& operator=(const LauncherWatch&) = delete;

    /// The capture's private folder that holds every one of the shots: a folder named
    /// frozenFolderPrefix and six characters directly inside `temporaryDirectory`. Nothing when a
    /// shot lies anywhere else, or the shots are in different folders.
    static std::optional<std::string> privateFolder(const OverlayArgs& args,
                                                    const std::string& temporaryDirectory);

private:
    std::optional<std::string> folder;
    pid_t launcher = -1;
};
