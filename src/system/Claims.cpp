// Claims: flock(2) on descriptors opened without following links, and a check of the inode
// behind the name after every lock, so that a name made again by someone else is never mistaken.
#include "system/Claims.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

/// How often a maker tries again after a sweep took what it had just made.
constexpr int makeAttempts = 8;

bool namesDescriptor(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int lockWithoutWaiting(int fd)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result;
}

/// Removes path: a directory with everything below it, or one entry. Links are removed, never
/// followed.
bool removePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

bool startsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

/// An entry of dir opened for the sweep: never through a link, never waiting on a pipe; only
/// what has the expected kind and belongs to this user.
int openSwept(const std::string& path, Claims::Kind kind)
{
    constexpr int common = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (kind == Claims::Kind::directory) {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | common);
    } else {
        // Writable where it can be: a lock over NFS is exclusive only on a descriptor for writing.
        fd = ::open(path.c_str(), O_RDWR | common);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | common);
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool kindMatches = ::fstat(fd, &st) == 0 &&
                             (kind == Claims::Kind::directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (!kindMatches || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Claim::Claim(Claim&& other) noexcept : fd(std::exchange(other.fd, -1)), claimed(std::move(other.claimed)) {}

Claim& Claim::operator=(Claim&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        claimed = std::move(other.claimed);
    }
    return *this;
}

Claim::~Claim()
{
    if (fd >= 0)
        ::close(fd);
}

std::optional<Claim> Claim::adopt(int fd, std::string path)
{
    if (fd < 0)
        return std::nullopt;
    // A file system without flock cannot be swept either (the sweep's lock fails the same way),
    // so what lies there is kept unlocked: only another holder means the path was lost.
    const bool taken = lockWithoutWaiting(fd) != 0 && errno == EWOULDBLOCK;
    if (taken || !namesDescriptor(fd, path)) {
        ::close(fd);
        errno = EAGAIN;
        return std::nullopt;
    }
    return Claim(fd, std::move(path));
}

namespace Claims {

std::optional<Claim> makeDirectory(const std::string& pattern)
{
    for (int attempt = 0; attempt < makeAttempts; ++attempt) {
        std::string path = pattern;
        if (!::mkdtemp(path.data()))
            return std::nullopt;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            return std::nullopt;
        // Lost to a sweep between mkdtemp and the lock: the sweep removes it; take another name.
        if (auto claim = Claim::adopt(fd, std::move(path)))
            return claim;
    }
    errno = EAGAIN;
    return std::nullopt;
}

std::optional<Claim> createFile(const std::string& path, mode_t mode)
{
    bool lost = false;
    for (int attempt = 0; attempt < makeAttempts; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0 && lost && errno == EEXIST) {
            // The sweep that took our file has not removed it yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (fd < 0)
            return std::nullopt;
        if (auto claim = Claim::adopt(fd, path))
            return claim;
        lost = true;
    }
    errno = EAGAIN;
    return std::nullopt;
}

int sweep(const std::string& dir, std::initializer_list<std::string_view> prefixes, Kind kind)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (startsWithAny(entry->d_name, prefixes))
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    int removed = 0;
    for (const std::string& name : names)
        removed += removeUnclaimed((std::filesystem::path(dir) / name).string(), kind) ? 1 : 0;
    return removed;
}

bool removeUnclaimed(const std::string& path, Kind kind)
{
    const int fd = openSwept(path, kind);
    if (fd < 0)
        return false;
    // Locked: its owner lives. Unlocked but renamed or made again meanwhile: not what we opened.
    const bool removed = lockWithoutWaiting(fd) == 0 && namesDescriptor(fd, path) && removePath(path);
    ::close(fd);
    return removed;
}

} // namespace Claims

std::optional<std::string> ClaimedPaths::makeDirectory(const std::string& pattern)
{
    const std::lock_guard lock(mutex);
    if (stopped) {
        errno = ECANCELED;
        return std::nullopt;
    }
    auto claim = Claims::makeDirectory(pattern);
    if (!claim)
        return std::nullopt;
    std::string path = claim->path();
    claims.push_back(std::move(*claim));
    return path;
}

int ClaimedPaths::createFile(const std::string& path, mode_t mode)
{
    const std::lock_guard lock(mutex);
    if (stopped) {
        errno = ECANCELED;
        return -1;
    }
    auto claim = Claims::createFile(path, mode);
    if (!claim)
        return -1;
    // A descriptor of the same open file: closing it leaves the lock with the claim.
    const int writer = ::fcntl(claim->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (writer < 0) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    claims.push_back(std::move(*claim));
    return writer;
}

bool ClaimedPaths::handOver(const std::string& path, const std::function<bool()>& handOff)
{
    const std::lock_guard lock(mutex);
    if (stopped || !handOff())
        return false;
    std::erase_if(claims, [&](const Claim& claim) { return claim.path() == path; });
    return true;
}

bool ClaimedPaths::remove(const std::string& path)
{
    const std::lock_guard lock(mutex);
    const auto found =
        std::find_if(claims.begin(), claims.end(), [&](const Claim& claim) { return claim.path() == path; });
    if (found == claims.end())
        return false;
    const bool removed = removePath(path);
    claims.erase(found);
    return removed;
}

void ClaimedPaths::removeAll()
{
    const std::lock_guard lock(mutex);
    stopped = true;
    for (auto claim = claims.rbegin(); claim != claims.rend(); ++claim)
        removePath(claim->path());
    claims.clear();
}

std::vector<std::string> ClaimedPaths::held() const
{
    const std::lock_guard lock(mutex);
    std::vector<std::string> paths;
    for (const Claim& claim : claims)
        paths.push_back(claim.path());
    return paths;
}
