// ShotProcess: posix_spawn with the signal mask cleared in the child, and a wait that takes the
// stop signals and SIGCHLD off the queue itself.
#include "apps/capture/ShotProcess.h"

#include "apps/capture/StopSignals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ShotProcess {
namespace {

constexpr const char* programName = "MirrowenShot";

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> locate()
{
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed && isExecutableFile(self.parent_path() / programName))
        return (self.parent_path() / programName).string();
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry is the current directory, which a key binding never means; skip it.
        if (entry.empty())
            continue;
        const std::filesystem::path candidate = std::filesystem::path(entry) / programName;
        if (isExecutableFile(candidate))
            return candidate.string();
    }
    return std::nullopt;
}

std::variant<pid_t, NotStarted> start(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment, int handOver)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child starts with nothing blocked and default actions, as if we had not been here.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults = StopSignals::stopSet();
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The handed-over descriptor loses close-on-exec in the child alone (also when it already is
    // handOverFd: dup2 onto itself clears the flag there).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (handOver >= 0)
        posix_spawn_file_actions_adddup2(&actions, handOver, handOverFd);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return NotStarted{program + ": " + std::strerror(error)};
    return child;
}

Outcome wait(pid_t child)
{
    sigset_t waitSet = StopSignals::stopSet();
    sigaddset(&waitSet, SIGCHLD);
    int forwarded = 0;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            return NotStarted{std::string("waitpid: ") + std::strerror(errno)};
        // SIGCHLD wakes this at the child's end; the timeout only guards against a lost one.
        const timespec tick{0, 100 * 1000 * 1000};
        const int signal = sigtimedwait(&waitSet, nullptr, &tick);
        if (signal > 0 && signal != SIGCHLD) {
            ::kill(child, signal);
            forwarded = signal;
        }
    }
    // A terminal's Ctrl-C reaches the whole process group: the child may end before we take
    // our own copy of the signal.
    if (const auto late = StopSignals::take(); late && forwarded == 0)
        forwarded = *late;
    if (WIFSIGNALED(status))
        return Killed{WTERMSIG(status), forwarded != 0};
    return Exited{WEXITSTATUS(status)};
}

Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment)
{
    const auto started = start(program, arguments, environment);
    if (const auto* failure = std::get_if<NotStarted>(&started))
        return *failure;
    return wait(std::get<pid_t>(started));
}

} // namespace ShotProcess
