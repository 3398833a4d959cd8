// EndlessInputBench: MirrowenShot given a frozen image that is no image and never ends, or is
// huge: the device /dev/zero, a sparse 4 GB file of zeros, and a FIFO that a writer fills for
// ever. Each run must end with 30 (the file is no image); the figures are the program's peak
// resident memory and its time from start to end, the whole process included (Qt's libraries
// load before the file is read).
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string builtProgram(const char* name)
{
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return (self.parent_path().parent_path() / name).string();
}

struct Run {
    int code = -1;
    double ms = 0;
    double peakMB = 0;
};

/// MirrowenShot over one display whose frozen image is `input`, off screen.
Run runOnce(const std::string& input, const std::string& out)
{
    const std::string program = builtProgram("MirrowenShot");
    std::vector<std::string> arguments{
        program, "--out", out, "--canvas", "0,0,100,100", "--shot", "0,0,100,100=" + input};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("QT_QPA_PLATFORM="))
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakMB = usage.ru_maxrss / 1024.0;
    return run;
}

/// A FIFO that a thread fills with zeros until the reader goes away.
class EndlessFifo {
public:
    explicit EndlessFifo(std::string path) : path(std::move(path))
    {
        ::mkfifo(this->path.c_str(), 0600);
        writer = std::thread([this] {
            const std::vector<char> zeros(1 << 16, 0);
            while (!stop.load()) {
                // Opening waits for a reader; a reader that goes away ends the writes (EPIPE).
                const int fd = ::open(this->path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return;
                while (!stop.load() && ::write(fd, zeros.data(), zeros.size()) > 0) {
                }
                ::close(fd);
            }
        });
    }
    ~EndlessFifo()
    {
        stop.store(true);
        // A last reader lets a writer that waits to open go.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.c_str());
    }

private:
    std::string path;
    std::atomic<bool> stop{false};
    std::thread writer;
};

std::map<std::string, std::vector<Run>> runs;

std::string folder()
{
    static const std::string made = [] {
        char pattern[] = "/tmp/mirrowen-endless-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    return made;
}

void measure(benchmark::State& state, const std::string& name, const std::string& input)
{
    for (auto _ : state) {
        const Run run = runOnce(input, folder() + "/out.png");
        state.SetIterationTime(run.ms / 1000);
        runs[name].push_back(run);
    }
}

void BM_DevZero(benchmark::State& state)
{
    measure(state, "/dev/zero", "/dev/zero");
}
BENCHMARK(BM_DevZero)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_SparseFile(benchmark::State& state)
{
    const std::string file = folder() + "/zeros-4g";
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, off_t(4) << 30);
        ::close(fd);
    }
    measure(state, "a sparse 4 GB file of zeros", file);
    ::unlink(file.c_str());
}
BENCHMARK(BM_SparseFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_EndlessFifo(benchmark::State& state)
{
    const EndlessFifo fifo(folder() + "/endless");
    measure(state, "a FIFO that writes for ever", folder() + "/endless");
}
BENCHMARK(BM_EndlessFifo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    constexpr double memoryTargetMB = 50;
    constexpr double timeTargetMs = 100;
    for (const auto& [name, list] : runs) {
        if (list.empty())
            continue;
        std::vector<double> ms, mb;
        bool right = true;
        for (const Run& run : list) {
            ms.push_back(run.ms);
            mb.push_back(run.peakMB);
            right = right && run.code == 30;
        }
        std::sort(ms.begin(), ms.end());
        std::sort(mb.begin(), mb.end());
        const double peak = mb.back(), slowest = ms.back();
        std::printf(
            "endless-input (%s): peak %.0f MB (target < %.0f MB) %s, %.0f ms start to end, slowest of "
            "%zu %.0f ms (target < %.0f ms) %s, exit code %s\n",
            name.c_str(), peak, memoryTargetMB, peak < memoryTargetMB ? "ok" : "MISS", ms[ms.size() / 2],
            ms.size(), slowest, timeTargetMs, slowest < timeTargetMs ? "ok" : "MISS",
            right ? "30 every run" : "WRONG");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
