// Process: runs a program the way a caller would and collects what it printed and its exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal or timed out
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) the environment
    std::vector<std::string> unset;                       // removed from the environment
    std::optional<std::string> workingDirectory;
    int timeoutMs = 60000;
};

/// Mesa's renderer for the programs a test runs on a Wayland session (their GALLIUM_DRIVER). They
/// only set up EGL (Qt's Wayland windows draw in shared memory); llvmpipe's LLVM keeps what it
/// allocated until exit and may be unloaded before a sanitizer's leak report, where no
/// suppression can name it. The compositors keep Mesa's default.
inline constexpr const char* softpipeForPrograms = "softpipe";

/// Asks predicate every 50 ms until it holds or timeoutMs passes; its last answer.
bool pollUntil(const std::function<bool()>& predicate, int timeoutMs);

/// Runs program with arguments (argv[0] is the program itself) and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

/// A program running in the background, its output collected into files until it ends.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const ProcessOptions& options = {});
    ~BackgroundProcess(); // kills the process if it still runs
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    int pid() const { return processId; }
    bool running();
    /// Waits up to timeoutMs for the end; the result carries timedOut when it did not end.
    ProcessResult wait(int timeoutMs);
    /// SIGTERM, then SIGKILL after a moment; reaps the process.
    void stop();

private:
    int processId = -1;
    bool reaped = false;
    int status = 0;
    std::string outPath, errPath;
};

/// How p ended, waiting up to timeoutMs; stopped, and then how it ended, when it does not end
/// in time.
ProcessResult waitOrStop(BackgroundProcess& p, int timeoutMs = 15000);

/// A process that has ended, or only waits to be reaped by whoever adopted it, is gone.
bool processGone(int pid);

/// Live processes whose /proc folder ("/proc/<pid>") satisfies matches.
std::vector<int> processesWhere(const std::function<bool(const std::string& procFolder)>& matches);

/// Live processes on an X display (DISPLAY in their environment) whose command line (the
/// arguments, each ended by a NUL, as /proc shows it) satisfies matches.
std::vector<int> processesOnDisplay(const std::string& display,
                                    const std::function<bool(const std::string& commandLine)>& matches);
