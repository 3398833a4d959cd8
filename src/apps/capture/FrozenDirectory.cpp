// FrozenDirectory: mkdtemp, O_EXCL files, and a removal that never follows a link.
#include "apps/capture/FrozenDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

std::variant<std::unique_ptr<FrozenDirectory>, std::string> FrozenDirectory::create(const std::string& parent)
{
    std::string pattern = (std::filesystem::path(parent) / "mirrowen-capture-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return "无法在 " + parent + " 建临时文件夹（" + std::strerror(errno) + "）";
    return std::unique_ptr<FrozenDirectory>(new FrozenDirectory(pattern));
}

FrozenDirectory::FrozenDirectory(std::string path) : directory(std::move(path)) {}

FrozenDirectory::~FrozenDirectory()
{
    // remove_all deletes links themselves, never what they point to.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::variant<int, std::string> FrozenDirectory::createFile(const std::string& name) const
{
    const std::string path = (std::filesystem::path(directory) / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "无法创建 " + path + "（" + std::strerror(errno) + "）";
    return fd;
}
