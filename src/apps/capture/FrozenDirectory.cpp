// FrozenDirectory: a claimed mkdtemp, O_EXCL files, and a removal that never follows a link.
#include "apps/capture/FrozenDirectory.h"

#include "overlay/OverlayArgs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>

namespace {

constexpr std::string_view frozenPrefix = frozenFolderPrefix;

} // namespace

std::variant<std::unique_ptr<FrozenDirectory>, std::string> FrozenDirectory::create(const std::string& parent)
{
    // The claim's descriptor is close-on-exec and stays with us: the lock lasts while we wait
    // for the overlay and ends with this process however it ends.
    auto claim = Claims::makeDirectory((std::filesystem::path(parent) / frozenPrefix).string() + "XXXXXX");
    if (!claim)
        return "无法在 " + parent + " 建临时文件夹（" + std::strerror(errno) + "）";
    return std::unique_ptr<FrozenDirectory>(new FrozenDirectory(std::move(*claim)));
}

void FrozenDirectory::sweep(const std::string& parent)
{
    Claims::sweep(parent, {frozenPrefix}, Claims::Kind::directory);
}

FrozenDirectory::FrozenDirectory(Claim claim) : claim(std::move(claim)) {}

FrozenDirectory::~FrozenDirectory()
{
    // remove_all deletes links themselves, never what they point to. The claim is let go after.
    std::error_code ignored;
    std::filesystem::remove_all(path(), ignored);
}

std::variant<int, std::string> FrozenDirectory::createFile(const std::string& name) const
{
    const std::string path = (std::filesystem::path(this->path()) / name).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "无法创建 " + path + "（" + std::strerror(errno) + "）";
    return fd;
}
