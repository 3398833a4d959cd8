// ShareFiles: container and inbox file operations with plain system calls, so that links, owners
// and existing names are checked where they are used.
#include "share/ShareFiles.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool ownDirectory(const fs::path& dir)
{
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/// mkdir -p with mode 0700 for what it creates, as the data-folder convention asks.
bool makeDirectories(const fs::path& dir)
{
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        if (part.empty() || current == current.root_path())
            continue;
        if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool copyContents(int in, int out)
{
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

} // namespace

std::optional<fs::path> ShareFiles::dataHomeFromEnvironment()
{
    // Relative values are invalid by the XDG base-directory rules and are ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

bool ShareFiles::isPlainComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool ShareFiles::copyFileExclusive(const fs::path& from, const fs::path& to, ClaimedPaths& claims)
{
    // Non-blocking open: a named pipe shared by mistake must not stall the copy before fstat
    // turns it away.
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(in, F_SETFL, 0) != 0) {
        close(in);
        return false;
    }
    const int out = claims.createFile(to.string(), 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = copyContents(in, out);
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok)
        claims.remove(to.string());
    return ok;
}

LinuxFileManager::LinuxFileManager(std::optional<fs::path> dataHome, std::shared_ptr<ClaimedPaths> claims)
    : dataHome(std::move(dataHome)), claims(std::move(claims))
{
}

std::optional<fs::path> LinuxFileManager::containerURL(const std::string& groupId)
{
    if (!dataHome || !ShareFiles::isPlainComponent(groupId) || !makeDirectories(*dataHome))
        return std::nullopt;
    const fs::path container = *dataHome / groupId;
    if (mkdir(container.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!ownDirectory(container))
        return std::nullopt;
    return container;
}

bool LinuxFileManager::privateBelowContainer(const fs::path& dir, bool create)
{
    const fs::path relative =
        dataHome ? dir.lexically_normal().lexically_relative(dataHome->lexically_normal()) : fs::path();
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        // Not inside any container: nothing of ours to protect.
        if (create)
            return makeDirectories(dir);
        return true;
    }
    auto part = relative.begin();
    // The container itself may be a link the user made; what lies below it may not.
    fs::path current = *dataHome / *part;
    if (!ownDirectory(current))
        return false;
    for (++part; part != relative.end(); ++part) {
        if (part->empty())
            continue;
        current /= *part;
        if (create && mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return false;
        if (create && (st.st_mode & 077) != 0 && chmod(current.c_str(), 0700) != 0)
            return false;
    }
    return true;
}

bool LinuxFileManager::createDirectory(const fs::path& dir)
{
    return privateBelowContainer(dir, true);
}

bool LinuxFileManager::copyItem(const fs::path& from, const fs::path& to)
{
    return privateBelowContainer(to.parent_path(), false) && ShareFiles::copyFileExclusive(from, to, *claims);
}

bool LinuxFileManager::moveItem(const fs::path& from, const fs::path& to)
{
    if (!privateBelowContainer(to.parent_path(), false))
        return false;
    return claims->handOver(from.string(), [&] {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
        if (link(from.c_str(), to.c_str()) != 0)
            return false;
        unlink(from.c_str());
        return true;
    });
}

bool LinuxFileManager::removeItem(const fs::path& item)
{
    return claims->handOver(item.string(), [&] { return unlink(item.c_str()) == 0; });
}

void LinuxFileManager::sweepStaging(const std::string& groupId)
{
    if (!dataHome || !ShareFiles::isPlainComponent(groupId))
        return;
    const fs::path staging = *dataHome / groupId / "Inbox" / "Staging";
    if (privateBelowContainer(staging, false))
        Claims::sweep(staging.string(), {"share-", "mw-"}, Claims::Kind::file);
}
