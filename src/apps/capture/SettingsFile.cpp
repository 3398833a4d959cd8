// SettingsFile: the XDG lookup and a bounded read without following a FIFO.
#include "apps/capture/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {
namespace {

/// Far more than any settings file of ours; a larger one is not read.
constexpr off_t settingsFileLimit = 64 * 1024;

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? home : "";
}

} // namespace

std::string path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/mirrowen/capture.conf";
    const std::string home = homeFolder();
    return home.empty() ? "" : home + "/.config/mirrowen/capture.conf";
}

CaptureSettingsText::Parsed load()
{
    const std::string file = path();
    if (file.empty())
        return {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {{}, {file + ": 读不了（" + std::strerror(errno) + "），全用默认值"}};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > settingsFileLimit) {
        ::close(fd);
        return {{}, {file + ": 不是普通文件或太大，全用默认值"}};
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return CaptureSettingsText::parse(text, file, homeFolder());
}

} // namespace SettingsFile
