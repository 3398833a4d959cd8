// LineProcess: pipes both ways; reading waits with poll so that a silent program costs a timeout,
// never a hang.
#include "support/LineProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

LineProcess::LineProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options, const std::string& errPath)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    processId = fork();
    if (processId == 0) {
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        for (const auto& [name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : options.unset)
            unsetenv(name.c_str());
        if (options.workingDirectory && chdir(options.workingDirectory->c_str()) != 0)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    if (processId < 0)
        stop();
}

LineProcess::~LineProcess()
{
    stop();
}

bool LineProcess::running()
{
    if (processId <= 0)
        return false;
    if (waitpid(processId, nullptr, WNOHANG) == processId)
        processId = -1;
    return processId > 0;
}

bool LineProcess::send(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (input >= 0 && done < text.size()) {
        // A program that has ended would raise SIGPIPE: MSG_NOSIGNAL is for sockets only.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const ssize_t n = write(input, text.data() + done, text.size() - done);
        const int error = errno;
        timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (n < 0 && error == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

std::optional<std::string> LineProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd pfd{output, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(output);
            output = -1;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

void LineProcess::killOutright()
{
    if (processId <= 0)
        return;
    kill(processId, SIGKILL);
    waitpid(processId, nullptr, 0);
    orphanedGroup = std::exchange(processId, -1);
}

void LineProcess::stop()
{
    if (input >= 0) {
        close(input);
        input = -1;
    }
    if (processId > 0) {
        const int pid = processId;
        kill(pid, SIGTERM);
        for (int i = 0; i < 300 && running(); ++i)
            usleep(10000);
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            processId = -1;
        }
        kill(-pid, SIGKILL);
    }
    if (orphanedGroup > 0)
        kill(-std::exchange(orphanedGroup, -1), SIGKILL);
    if (output >= 0) {
        close(output);
        output = -1;
    }
}
