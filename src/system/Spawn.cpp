// Spawn: fork and exec with a close-on-exec pipe that reports a failed exec back to the parent.
#include "system/Spawn.h"

#include "system/SessionBusAddress.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Spawn {

std::variant<pid_t, std::string> start(const std::string& program, const std::vector<std::string>& arguments,
                                       std::optional<int> inputFd)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Our environment, but for the session bus address that only keeps this process from
    // autolaunching a bus: the program judges the session for itself.
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!SessionBusAddress::isDisabledEntry(*entry))
            envp.push_back(*entry);
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::string(std::strerror(errno));

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string(std::strerror(error));
    }
    if (pid == 0) {
        ::setsid();
        // Move what must survive above 0-2 first: the caller's standard descriptors may be closed,
        // and then the pipe or the input could sit where the child's own are about to go.
        const int keep = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        const int input = inputFd ? ::fcntl(*inputFd, F_DUPFD, 3) : -1;
        const int null = ::open("/dev/null", O_RDWR);
        int error = 0;
        if (keep < 0 || (inputFd && input < 0) || null < 0 || (inputFd && ::dup2(input, STDIN_FILENO) < 0) ||
            ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            error = errno;
        if (error == 0) {
            // Nothing but 0-2 and the report pipe (closed by exec itself) reaches the program.
            if (keep > 3)
                ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
            ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
            ::execve(program.c_str(), argv.data(), envp.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t ignored = ::write(keep >= 0 ? keep : report[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return program + ": " + std::strerror(error);
    }
    return pid;
}

} // namespace Spawn
