// FrozenDirectory: the private directory that holds the frozen images while the overlay runs,
// and its removal on every way out. Writes no image itself.
#pragma once

#include <memory>
#include <string>
#include <variant>

class FrozenDirectory {
public:
    /// A new directory "mirrowen-capture-XXXXXX" inside parent, mode 0700 (mkdtemp); the reason
    /// in words when it cannot be made.
    static std::variant<std::unique_ptr<FrozenDirectory>, std::string> create(const std::string& parent);
    /// Removes the directory and everything in it.
    ~FrozenDirectory();
    FrozenDirectory(const FrozenDirectory&) = delete;
    FrozenDirectory& operator=(const FrozenDirectory&) = delete;

    const std::string& path() const { return directory; }
    /// A new file of that name inside, opened for writing (mode 0600, never an existing file or
    /// a link); its descriptor, or the reason in words.
    std::variant<int, std::string> createFile(const std::string& name) const;

private:
    explicit FrozenDirectory(std::string path);

    std::string directory;
};
