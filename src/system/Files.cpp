// Files: temporary name beside the target, O_EXCL | O_NOFOLLOW, fsync, then rename or an exclusive rename.
#include "system/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

std::string temporaryDirectory()
{
    std::error_code ignored;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ignored))
        return runtime;
    return std::filesystem::temp_directory_path(ignored).string();
}

std::variant<int, std::string> anonymousFile(const char* name, const QByteArray& data)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return std::string(std::strerror(errno));
    if (!writeAll(fd, data) || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }
    return fd;
}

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

namespace {

/// A new, exclusively created and synced file beside `target` holding data: its path, or the
/// error number. Removed again on failure.
struct Temporary {
    std::string path;
    int error = 0;
};

Temporary writeTemporary(const std::filesystem::path& target, const QByteArray& data, mode_t mode,
                         bool keepMode)
{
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
            return {"", errno};
    }
    if (fd < 0)
        return {"", EEXIST};

    struct stat existing {};
    if (keepMode && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);

    int error = 0;
    if (!writeAll(fd, data) || ::fsync(fd) != 0)
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return {"", error};
    }
    return {temporary, 0};
}

/// Gives `from` the name `to` unless something has that name already (EEXIST then). A file
/// system without an exclusive rename gets a hard link and an unlink, which is as exclusive.
int renameExclusively(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

std::optional<std::string> replaceAtomically(const std::string& path, const QByteArray& data, mode_t mode,
                                             bool keepMode)
{
    if (path.empty())
        return std::string(std::strerror(ENOENT));
    const Temporary temporary = writeTemporary(path, data, mode, keepMode);
    if (temporary.error != 0)
        return std::string(std::strerror(temporary.error));
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.path.c_str());
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}

std::string numberedName(const std::string& path, int number)
{
    if (number < 2)
        return path;
    const std::filesystem::path first(path);
    std::filesystem::path numbered = first;
    numbered.replace_filename(first.stem().string() + "-" + std::to_string(number) +
                              first.extension().string());
    return numbered.string();
}

Created createUnused(const std::string& path, const QByteArray& data, mode_t mode)
{
    if (path.empty())
        return {"", std::strerror(ENOENT)};
    const Temporary temporary = writeTemporary(path, data, mode, false);
    if (temporary.error != 0)
        return {"", std::strerror(temporary.error)};
    // The name is taken at the moment the finished file appears under it, and only then: a
    // capture that fails or is cancelled holds no name, and two at once never share one.
    for (int number = 1; number <= maxNumber; ++number) {
        const std::string candidate = numberedName(path, number);
        const int error = renameExclusively(temporary.path, candidate);
        if (error == 0)
            return {candidate, ""};
        if (error != EEXIST) {
            ::unlink(temporary.path.c_str());
            return {"", std::strerror(error)};
        }
    }
    ::unlink(temporary.path.c_str());
    return {"", std::strerror(EEXIST)};
}

} // namespace Files
