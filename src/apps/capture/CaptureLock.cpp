// CaptureLock: open without following links, flock without waiting, and a check that the name
// still leads to the locked file. The holder removes the file before it lets go, so a process that
// opened the old file before the removal finds its lock on a name-less file and opens again.
#include "apps/capture/CaptureLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* lockName = "mirrowen-capture.lock";
/// Each retry follows a holder that removed the file between our open and our lock.
constexpr int lockAttempts = 8;

bool namesDescriptor(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

std::variant<CaptureLock, CaptureLock::Busy, std::string> CaptureLock::take(const std::string& dir)
{
    const std::string path = (std::filesystem::path(dir) / lockName).string();
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        if (fd < 0)
            return "无法打开锁文件 " + path + "（" + std::strerror(errno) + "）";
        // In a shared temporary folder the name may be someone else's: never lock on their file.
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            return "锁文件 " + path + " 不是本用户的普通文件";
        }
        int locked = 0;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Busy{};
            return "无法锁住 " + path + "（" + std::strerror(error) + "）";
        }
        if (namesDescriptor(fd, path))
            return CaptureLock(fd, path);
        ::close(fd); // the holder before us removed it meanwhile
    }
    return "锁文件 " + path + " 一直在变";
}

CaptureLock::CaptureLock(CaptureLock&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path))
{
}

CaptureLock::~CaptureLock()
{
    if (fd < 0)
        return;
    ::unlink(path.c_str());
    ::close(fd);
}
