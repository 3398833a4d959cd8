// OutputPath: QStandardPaths for the pictures folder, the overlay's own dated name.
#include "apps/capture/OutputPath.h"

#include "overlay/Actions.h"

#include <QStandardPaths>

namespace OutputPath {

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
    return std::filesystem::path(folder) / Actions::defaultFileName(now, Actions::NameLocale::process);
}

} // namespace OutputPath
