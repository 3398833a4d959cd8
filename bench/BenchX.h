// BenchX: a private X server (and window manager) for the benchmarks that need real windows, and
// the programs they start. Starts and ends processes; measures nothing itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace BenchX {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// The processors every program started from now on is bound to; nothing: all of ours.
inline std::optional<cpu_set_t>& pinning()
{
    static std::optional<cpu_set_t> processors;
    return processors;
}

/// While it lives, every program start() starts (an X server, the program watched, a peer) runs
/// on two processors only: the last two this process may use. The benchmark itself stays on all.
class PinnedToTwo {
public:
    PinnedToTwo()
    {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (::sched_getaffinity(0, sizeof all, &all) != 0)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                chosen = std::to_string(cpu) + (taken == 0 ? "" : "," + chosen);
                ++taken;
            }
        if (taken == 2)
            pinning() = two;
    }
    ~PinnedToTwo() { pinning().reset(); }
    PinnedToTwo(const PinnedToTwo&) = delete;
    PinnedToTwo& operator=(const PinnedToTwo&) = delete;

    /// The processors, as "13,14".
    std::string chosen;
};

/// Starts program (searched in PATH) with arguments and "NAME=value" entries added to our
/// environment (they win over ours), the variables named in removed left out; its output goes to
/// /dev/null. Its pid, or -1.
inline pid_t start(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extraEnvironment = {},
                   const std::vector<std::string>& removed = {})
{
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (std::find(removed.begin(), removed.end(), name) == removed.end())
            environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentsCopy{program};
    argumentsCopy.insert(argumentsCopy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentsCopy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child inherits the affinity of the thread that starts it.
    cpu_set_t own;
    const bool pinned = pinning() && ::sched_getaffinity(0, sizeof own, &own) == 0 &&
                        ::sched_setaffinity(0, sizeof(cpu_set_t), &*pinning()) == 0;
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    if (pinned)
        ::sched_setaffinity(0, sizeof own, &own);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// The exit code of pid once it ends within timeoutMs, else nothing (it is then killed).
inline std::optional<int> waitFor(pid_t pid, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

inline void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitFor(pid, 3000))
        return; // killed by waitFor
}

/// Xvfb on a free display number with one screen of width x height, ended with the object.
class Server {
public:
    Server(int width, int height)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid = start("Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                             "-noreset"});
        ::close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~Server()
    {
        for (auto it = clients.rbegin(); it != clients.rend(); ++it)
            stop(*it);
        stop(pid);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ok() const { return !display.empty(); }
    /// Starts a program on this display; it ends with the server.
    pid_t run(const std::string& program, const std::vector<std::string>& arguments,
              std::vector<std::string> extraEnvironment = {})
    {
        extraEnvironment.push_back("DISPLAY=" + display);
        const pid_t client = start(program, arguments, extraEnvironment);
        if (client > 0)
            clients.push_back(client);
        return client;
    }

    /// The server's process.
    pid_t process() const { return pid; }

    std::string display;

private:
    pid_t pid = -1;
    std::vector<pid_t> clients;
};

} // namespace BenchX
