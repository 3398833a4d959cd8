// Notification: reads the overlay's one-line report, finds mirrowen-notify beside the real
// executable and starts it in a session of its own, with no descriptor of ours but standard
// input: a caller reading our output sees its end when we exit.
#include "apps/capture/Notification.h"

#include "overlay/Outcome.h"
#include "system/Spawn.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace Notification {
namespace {

std::string reportPath(const std::string& directory)
{
    return directory + "/ending";
}

} // namespace

// The directory is ours (0700), but a link is never followed all the same.
std::string reportLine(const std::string& directory)
{
    const int fd = ::open(reportPath(directory).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(got));
    ::close(fd);
    if (!text.ends_with('\n'))
        return {};
    text.pop_back();
    return text;
}

std::vector<std::string> notifierArguments(int exitCode, const std::string& line)
{
    constexpr std::string_view saved = "saved\t";
    if (exitCode == ExitCode::done) {
        std::error_code failed;
        if (line.starts_with(saved) && line.size() > saved.size()) {
            const std::filesystem::path path = std::filesystem::absolute(line.substr(saved.size()), failed);
            if (!failed)
                return {"--saved", path.string()};
        }
        return {"--saved"};
    }
    if (exitCode != ExitCode::handledElsewhere)
        return {};
    if (line == "copied" || line == "saved-as" || line == "pinned")
        return {"--" + line};
    constexpr std::string_view text = "text-copied\t";
    if (line.starts_with(text))
        return {"--text-copied", line.substr(text.size())};
    return {"--elsewhere"};
}

std::vector<std::string> reportArguments(const std::string& directory)
{
    return {"--report", reportPath(directory)};
}

void announce(int exitCode, const std::string& directory)
{
    const std::vector<std::string> arguments = notifierArguments(exitCode, reportLine(directory));
    if (arguments.empty())
        return;
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return;
    const std::filesystem::path notifier = self.parent_path() / "mirrowen-notify";
    if (::access(notifier.c_str(), X_OK) != 0)
        return;
    Spawn::start(notifier.string(), arguments);
}

} // namespace Notification
