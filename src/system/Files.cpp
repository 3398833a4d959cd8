// Files: temporary name beside the target, O_EXCL | O_NOFOLLOW, fsync, rename.
#include "system/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::string temporaryName(const std::string& name, const std::string& unique)
{
    // The start of the name, cut on a character's first byte, keeps a leftover recognisable; the
    // whole stays far inside the 255 bytes a file name may have, however long `name` is.
    constexpr std::size_t kept = 64;
    std::size_t end = std::min(name.size(), kept);
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
        --end;
    return "." + name.substr(0, end) + "." + unique + ".tmp";
}

std::optional<std::string> replaceAtomically(const std::string& path, const QByteArray& data, mode_t mode,
                                             bool keepMode)
{
    if (path.empty())
        return std::string(std::strerror(ENOENT));
    const std::filesystem::path target(path);
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    std::random_device random;
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = (directory / temporaryName(target.filename().string(),
                                               std::to_string(::getpid()) + "." + std::to_string(random())))
                        .string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return std::string(std::strerror(errno));
    }
    if (fd < 0)
        return std::string(std::strerror(EEXIST));

    struct stat existing {};
    if (keepMode && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);

    int error = 0;
    if (!writeAll(fd, data) || ::fsync(fd) != 0)
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}

} // namespace Files
