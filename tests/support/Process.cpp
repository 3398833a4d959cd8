// Process: fork and exec with both output pipes drained concurrently, bounded by a timeout.
#include "support/Process.h"

#include "support/FileBytes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// In a forked child: applies the options and becomes the program (found on PATH when the
/// name has no slash); exits 127 when that fails.
[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options)
{
    for (const auto& [name, value] : options.env)
        setenv(name.c_str(), value.c_str(), 1);
    for (const auto& name : options.unset)
        unsetenv(name.c_str());
    if (options.workingDirectory && chdir(options.workingDirectory->c_str()) != 0)
        _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
}

} // namespace

bool pollUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        execChild(program, arguments, options);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

namespace {

std::string readAll(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::string temporaryFile(const char* tag)
{
    std::string pattern = std::string("/tmp/mirrowen-test-") + tag + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
        close(fd);
    return pattern;
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     const ProcessOptions& options)
    : outPath(temporaryFile("out")), errPath(temporaryFile("err"))
{
    processId = fork();
    if (processId == 0) {
        setpgid(0, 0); // its own group, so stop() reaches anything it started
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        const int in = open("/dev/null", O_RDONLY);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        execChild(program, arguments, options);
    }
}

BackgroundProcess::~BackgroundProcess()
{
    stop();
    unlink(outPath.c_str());
    unlink(errPath.c_str());
}

bool BackgroundProcess::running()
{
    if (reaped || processId <= 0)
        return false;
    if (waitpid(processId, &status, WNOHANG) == processId)
        reaped = true;
    return !reaped;
}

ProcessResult BackgroundProcess::wait(int timeoutMs)
{
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running() && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (!reaped) {
        result.timedOut = true;
        return result;
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

void BackgroundProcess::stop()
{
    if (processId <= 0 || !running())
        return;
    kill(processId, SIGTERM);
    for (int i = 0; i < 100 && running(); ++i)
        usleep(10000);
    if (running()) {
        kill(-processId, SIGKILL);
        kill(processId, SIGKILL);
        waitpid(processId, &status, 0);
        reaped = true;
    }
    // What it started and left behind in its group (the bus daemon of dbus-run-session) goes too.
    kill(-processId, SIGKILL);
}

ProcessResult waitOrStop(BackgroundProcess& p, int timeoutMs)
{
    ProcessResult r = p.wait(timeoutMs);
    if (r.timedOut) {
        p.stop();
        r = p.wait(2000);
    }
    return r;
}

bool processGone(int pid)
{
    if (kill(pid, 0) != 0)
        return true;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::vector<int> processesWhere(const std::function<bool(const std::string& procFolder)>& matches)
{
    std::vector<int> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        if (!processGone(pid) && matches("/proc/" + name))
            found.push_back(pid);
    }
    return found;
}

std::vector<int> processesOnDisplay(const std::string& display,
                                    const std::function<bool(const std::string& commandLine)>& matches)
{
    return processesWhere([&](const std::string& folder) {
        return matches(readFile(folder + "/cmdline")) &&
               readFile(folder + "/environ").find("DISPLAY=" + display + '\0') != std::string::npos;
    });
}
