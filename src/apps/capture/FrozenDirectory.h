// FrozenDirectory: the private directory that holds the frozen images while the overlay runs,
// claimed for as long as it exists, its removal on every way out, and the sweep of those that
// killed captures left. Writes no image itself.
#pragma once

#include "system/Claims.h"

#include <memory>
#include <string>
#include <variant>

class FrozenDirectory {
public:
    /// A new directory "mirrowen-capture-XXXXXX" inside parent, mode 0700, claimed until the
    /// object goes (the overlay started meanwhile does not take the claim with it); the reason
    /// in words when it cannot be made.
    static std::variant<std::unique_ptr<FrozenDirectory>, std::string> create(const std::string& parent);
    /// Removes the directories inside parent of captures that have ended without removing theirs
    /// (killed); never the directory of a running capture. A listing and one lock attempt per
    /// directory there: cheap enough for the start of every capture.
    static void sweep(const std::string& parent);
    /// Removes the directory and everything in it.
    ~FrozenDirectory();
    FrozenDirectory(const FrozenDirectory&) = delete;
    FrozenDirectory& operator=(const FrozenDirectory&) = delete;

    const std::string& path() const { return claim.path(); }
    /// A new file of that name inside, opened for reading and writing (a compositor maps it to
    /// copy a screen into it; mode 0600, never an existing file or a link); its descriptor, or
    /// the reason in words.
    std::variant<int, std::string> createFile(const std::string& name) const;

private:
    explicit FrozenDirectory(Claim claim);

    Claim claim;
};
