// OutputPath: QStandardPaths for the pictures folder, the overlay's own dated name or the
// settings' pattern.
#include "apps/capture/OutputPath.h"

#include "core/FileNames.h"

#include <QStandardPaths>

namespace OutputPath {

std::variant<std::filesystem::path, std::string> chosen(const CaptureSettings& settings, std::time_t now)
{
    const std::string folder =
        settings.saveFolder
            ? *settings.saveFolder
            : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (folder.empty())
        return std::string("找不到图片文件夹，请用 --out 指定输出文件");
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed)
        return (settings.saveFolder ? "无法创建保存文件夹 " : "无法创建图片文件夹 ") + folder + "（" +
               failed.message() + "）";
    if (!settings.fileName)
        return std::filesystem::path(folder) /
               FileNames::defaultFileName(now, FileNames::NameLocale::process);
    std::tm local{};
    localtime_r(&now, &local);
    return std::filesystem::path(folder) / CaptureSettingsText::fileName(*settings.fileName, local);
}

} // namespace OutputPath
