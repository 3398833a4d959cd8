// Notification: finds mirrowen-notify beside the real executable and starts it in a session of
// its own, with no descriptor of ours but standard input: a caller reading our output sees its
// end when we exit.
#include "apps/capture/Notification.h"

#include "overlay/Outcome.h"
#include "system/Spawn.h"

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace Notification {

void announce(int exitCode, const std::optional<std::string>& path)
{
    std::vector<std::string> arguments;
    std::error_code failed;
    if (exitCode == ExitCode::done) {
        arguments = {"--saved"};
        if (path && !path->empty()) {
            const std::filesystem::path absolute = std::filesystem::absolute(*path, failed);
            if (!failed)
                arguments.push_back(absolute.string());
        }
    } else if (exitCode == ExitCode::handledElsewhere) {
        arguments = {"--elsewhere"};
    } else {
        return;
    }
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return;
    const std::filesystem::path notifier = self.parent_path() / "mirrowen-notify";
    if (::access(notifier.c_str(), X_OK) != 0)
        return;
    Spawn::start(notifier.string(), arguments);
}

} // namespace Notification
