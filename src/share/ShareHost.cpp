// ShareHost: the Linux settings file, the detached launch of the host application and the main queue.
#include "share/ShareHost.h"

#include "core/TrimmedText.h"
#include "share/DesktopEntry.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// Settings files are a few lines; anything far larger is not one.
constexpr std::streamsize maxInfoBytes = 64 * 1024;

} // namespace

std::map<std::string, std::string> ShareHost::parseInfo(std::string_view text)
{
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmedText(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmedText(line.substr(0, equals));
        if (!key.empty())
            values.emplace(key, trimmedText(line.substr(equals + 1)));
    }
    return values;
}

InfoConfBundle::InfoConfBundle(std::filesystem::path directory) : directory(std::move(directory))
{
    std::ifstream file(this->directory / "Info.conf", std::ios::binary);
    std::string text(static_cast<size_t>(maxInfoBytes), '\0');
    file.read(text.data(), maxInfoBytes);
    text.resize(static_cast<size_t>(file.gcount()));
    values = ShareHost::parseInfo(text);
}

std::optional<std::string> InfoConfBundle::infoValue(const std::string& key) const
{
    const auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

namespace {

/// Starts executable with arguments (argv[0] first) and environment as a detached process: in a
/// session of its own, adopted by init, reading and writing /dev/null, holding none of our
/// descriptors. 0 once the program runs, else the errno that kept it from running.
int spawnDetached(const std::string& executable, std::vector<std::string> arguments,
                  std::vector<std::string> environment)
{
    // Everything the children need is prepared before fork: after it, in a threaded process, only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv, envp;
    for (auto& s : arguments)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return errno;
    // The grandchild's errno comes back through this pipe when exec fails; a successful exec
    // closes it empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close(devNull);
        return error;
    }

    const pid_t child = fork();
    if (child == 0) {
        // The intermediate child leaves at once, so the application is nobody's child of ours
        // and no caller waiting on our output is held by its descriptors.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int error = errno;
                (void)!write(report[1], &error, sizeof error);
            }
            _exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // Everything else, the report pipe included, closes at exec.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        execve(executable.c_str(), argv.data(), envp.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    int error = child < 0 ? errno : 0;
    close(report[1]);
    close(devNull);
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int reported = 0;
        ssize_t got;
        while ((got = read(report[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof reported))
            error = reported;
    }
    close(report[0]);
    return error;
}

/// Our environment without the names given, then the extra "NAME=value" strings.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return text.substr(0, text.find('=') + 1) == e.substr(0, e.find('=') + 1);
        });
        if (!replaced)
            environment.emplace_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

/// The X server's clock on this machine: milliseconds of the monotonic clock, as a 32-bit time.
std::uint32_t serverStyleTime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

/// One line on standard error, in one write.
void tellStderr(const std::string& message)
{
    const std::string line = "MirrowenShare: " + message + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

void DetachedLauncher::openApplication(const std::filesystem::path& appURL,
                                       const std::vector<std::string>& arguments)
{
    const std::string executable = (appURL / appURL.stem()).string();
    std::vector<std::string> strings{executable};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    spawnDetached(executable, std::move(strings), environmentWith({}));
}

void DetachedLauncher::openDesktopEntry(const std::string& desktopId,
                                        const std::vector<std::string>& arguments)
{
    const char* path = std::getenv("PATH");
    auto command = DesktopEntry::commandFor(desktopId, DesktopEntry::dataDirsFromEnvironment(),
                                            path ? path : "/usr/local/bin:/usr/bin:/bin", arguments);
    if (const auto* failure = std::get_if<DesktopEntry::Failure>(&command)) {
        tellStderr("cannot start the host application " + desktopId + ": " + failure->reason);
        return;
    }
    auto& [executable, argv] = std::get<DesktopEntry::Command>(command);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    // The same id serves the X startup notification and, on Wayland, stands for an activation
    // token of our own, as launchers without a compositor's token do.
    const std::string id = DesktopEntry::startupId("MirrowenShare", getpid(), host, serverStyleTime());
    const int error =
        spawnDetached(executable.string(), std::move(argv),
                      environmentWith({"DESKTOP_STARTUP_ID=" + id, "XDG_ACTIVATION_TOKEN=" + id}));
    if (error != 0)
        tellStderr("cannot start the host application " + desktopId + ": " + executable.string() + ": " +
                   std::strerror(error));
}

std::filesystem::path ShareHost::executableDirectory()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return exe.parent_path();
    return QCoreApplication::applicationDirPath().toStdString();
}

std::string ShareHost::newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void ShareHost::scheduleOnMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}
