// Claims: files and folders a running process is working on, marked as its own by an exclusive
// flock on an open descriptor (which the kernel lets go however the process ends), and the sweep
// that removes what processes that ended without tidying up left behind. Never removes what a
// live process holds, never follows a link, never touches another user's entries.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

/// One claimed path: an open descriptor holding the lock, closed (and the lock let go) with the
/// object. Removes nothing itself.
class Claim {
public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::string& path() const { return claimed; }
    /// The descriptor holding the lock; for a file made by Claims::createFile, open for writing.
    int descriptor() const { return fd; }

    /// Takes over fd, a descriptor of what path named when it was opened: locks it without
    /// waiting and checks that path still names it. Nothing (fd closed) when another process
    /// holds the lock or path names something else now, as after a sweep that came first.
    static std::optional<Claim> adopt(int fd, std::string path);

private:
    Claim(int fd, std::string path) : fd(fd), claimed(std::move(path)) {}

    int fd = -1;
    std::string claimed;
};

namespace Claims {

/// A new directory from pattern (its last six characters "XXXXXX", mode 0700), claimed; a sweep
/// that takes it before the claim only costs another name. Nothing, with errno, on failure.
std::optional<Claim> makeDirectory(const std::string& pattern);

/// A new file at path (mode, never over an existing name or through a link), claimed and open
/// for reading and writing; made again under the same name when a sweep takes it before the
/// claim. Nothing, with errno, on failure.
std::optional<Claim> createFile(const std::string& path, mode_t mode);

enum class Kind { directory, file };

/// Removes the entries of dir whose names begin with one of prefixes, that are of kind, belong
/// to this user and are claimed by nobody (a directory with everything in it): what processes
/// that died left. Costs a listing and one lock attempt per matching entry while nothing is
/// left over. The number of entries removed.
int sweep(const std::string& dir, std::initializer_list<std::string_view> prefixes, Kind kind);

/// Removes path (of kind, this user's, never through a link; a directory with everything in it)
/// when nobody claims it: what the sweep does for one entry. False when it is claimed, is
/// something else, or could not be removed.
bool removeUnclaimed(const std::string& path, Kind kind);

} // namespace Claims

/// The claims one run holds while it works, safe to use from several threads: what it makes is
/// made and recorded in one step, so that removeAll (a stop request on another thread) finds
/// everything there is and nothing appears after it.
class ClaimedPaths {
public:
    ClaimedPaths() = default;
    ClaimedPaths(const ClaimedPaths&) = delete;
    ClaimedPaths& operator=(const ClaimedPaths&) = delete;

    /// A new directory from pattern, claimed and held here; its path. Nothing once stopped.
    std::optional<std::string> makeDirectory(const std::string& pattern);
    /// A new file at path, claimed and held here; a descriptor of it for writing, which the
    /// caller closes (the claim stays), or -1. Refused once stopped.
    int createFile(const std::string& path, mode_t mode);
    /// Runs handOff (a rename out of the run's hands, say) with every claim still in place; when
    /// it succeeds, path's claim (if held here) is let go. Refused once stopped.
    bool handOver(const std::string& path, const std::function<bool()>& handOff);
    /// Removes path (a directory with everything in it) when it is held here, and lets it go.
    bool remove(const std::string& path);
    /// Removes everything held here, latest first, and refuses anything new from now on.
    void removeAll();
    /// The paths held, in the order they were made.
    std::vector<std::string> held() const;

private:
    mutable std::mutex mutex;
    std::vector<Claim> claims;
    bool stopped = false;
};
