// ShareHost: the Linux settings file, the detached launch of the host application and the main queue.
#include "share/ShareHost.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

/// Settings files are a few lines; anything far larger is not one.
constexpr std::streamsize maxInfoBytes = 64 * 1024;

} // namespace

std::map<std::string, std::string> ShareHost::parseInfo(std::string_view text)
{
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (!key.empty())
            values.emplace(key, trimmed(line.substr(equals + 1)));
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

void DetachedLauncher::openApplication(const std::filesystem::path& appURL,
                                       const std::vector<std::string>& arguments)
{
    // Everything the child needs is prepared before fork: after it, in a threaded process, only
    // async-signal-safe calls are allowed.
    const std::string executable = (appURL / appURL.stem()).string();
    std::vector<std::string> strings{executable};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        // The intermediate child leaves at once, so the application is nobody's child of ours
        // and no caller waiting on our output is held by its descriptors.
        setsid();
        if (fork() != 0)
            _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0)
            _exit(127);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                close(fd);
        }
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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
