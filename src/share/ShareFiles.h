// ShareFiles: the app-group container under the user's data folder and the file operations on it.
// Never follows a link planted below a container, never replaces an existing file, never removes
// a staged file that a running share still holds.
#pragma once

#include "share/ShareHost.h"
#include "system/Claims.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

/// Containers at dataHome/<group id>; everything below a container is kept private to the user.
/// A staged copy is claimed in `claims` from its first byte until it is moved or removed, so that
/// the run's stop removes it and no other run's sweep does.
class LinuxFileManager : public ShareFileManager {
public:
    /// Without a data home no group has a container.
    explicit LinuxFileManager(std::optional<std::filesystem::path> dataHome,
                              std::shared_ptr<ClaimedPaths> claims = std::make_shared<ClaimedPaths>());

    /// dataHome/groupId, created (mode 0700, with dataHome) when missing; nothing when groupId is
    /// not one plain path component or the result is not a directory of this user.
    std::optional<std::filesystem::path> containerURL(const std::string& groupId) override;
    /// Directories below a container are created with mode 0700, existing ones narrowed to it; a
    /// link or another user's directory there fails.
    bool createDirectory(const std::filesystem::path& dir) override;
    /// A new file of mode 0600 that must not exist yet, not even as a link; a partial copy is removed.
    bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    /// A rename that never replaces `to`; a claim on `from` ends with it.
    bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    /// Removes a file (never a directory); a claim on it ends with it.
    bool removeItem(const std::filesystem::path& item) override;

    /// Removes from the group's "Inbox/Staging" the staged files ("share-…", "mw-…") of runs that
    /// ended without moving or removing them; never one a running share holds. Creates nothing.
    void sweepStaging(const std::string& groupId);

private:
    /// True when every directory from the container down to dir is a real, private directory.
    bool privateBelowContainer(const std::filesystem::path& dir, bool create);

    std::optional<std::filesystem::path> dataHome;
    std::shared_ptr<ClaimedPaths> claims;
};

namespace ShareFiles {

/// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> dataHomeFromEnvironment();

/// True for a name that stays one directory entry: not empty, not "." or "..", no '/' or NUL.
bool isPlainComponent(std::string_view name);

/// Copies the regular file at `from` (links followed) into a new file at `to` of mode 0600,
/// refusing an existing `to` or a link there. The new file is claimed in claims, where it stays
/// held after a copy that succeeded; what was written is removed when the copy fails.
bool copyFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                       ClaimedPaths& claims);

} // namespace ShareFiles
