// OutputPath: QStandardPaths for the pictures folder, the overlay's own dated name.
#include "apps/capture/OutputPath.h"

#include "overlay/Actions.h"

#include <QStandardPaths>

namespace OutputPath {

std::filesystem::path unused(const std::filesystem::path& directory, const std::string& name)
{
    const std::filesystem::path first = directory / name;
    const std::string stem = first.stem().string();
    const std::string extension = first.extension().string();
    std::filesystem::path candidate = first;
    std::error_code ignored;
    for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored));
         ++number)
        candidate = directory / (stem + "-" + std::to_string(number) + extension);
    return candidate;
}

std::variant<std::filesystem::path, std::string> inPictures(std::time_t now)
{
    const std::string folder =
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (folder.empty())
        return std::string("找不到图片文件夹，请用 --out 指定输出文件");
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed)
        return "无法创建图片文件夹 " + folder + "（" + failed.message() + "）";
    return unused(folder, Actions::defaultFileName(now, Actions::NameLocale::process));
}

} // namespace OutputPath
