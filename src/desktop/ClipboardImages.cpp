// ClipboardImages: the choice of an image type, and the read through QClipboard.
#include "desktop/ClipboardImages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ClipboardImages {

std::optional<std::string> chosenType(const std::vector<std::string>& offered)
{
    for (const std::string& type : offered)
        if (type == "image/png")
            return type;
    for (const std::string& type : offered)
        if (type.starts_with("image/") && type.size() > 6)
            return type;
    return std::nullopt;
}

std::optional<Desktop::ClipboardImage> fromQt()
{
    const QMimeData* data = qGuiApp ? QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return std::nullopt;
    std::vector<std::string> offered;
    for (const QString& format : data->formats())
        offered.push_back(format.toStdString());
    const std::optional<std::string> type = chosenType(offered);
    if (!type)
        return std::nullopt;
    QByteArray bytes = data->data(QString::fromStdString(*type));
    if (bytes.isEmpty())
        return std::nullopt;
    return Desktop::ClipboardImage{std::move(bytes), *type};
}

} // namespace ClipboardImages
