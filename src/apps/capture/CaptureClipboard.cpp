// CaptureClipboard: the report read without following a link, the file read whole, and
// ClipboardHolder for the copy that outlives us.
#include "apps/capture/CaptureClipboard.h"

#include "x11/ClipboardHolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace CaptureClipboard {

std::optional<std::string> reportedFile(const std::string& directory)
{
    const int fd = ::open((directory + "/ending").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while (text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(got));
    ::close(fd);
    constexpr std::string_view saved = "saved\t";
    if (!text.starts_with(saved) || !text.ends_with('\n') || text.size() <= saved.size() + 1)
        return std::nullopt;
    return text.substr(saved.size(), text.size() - saved.size() - 1);
}

std::optional<std::string> copyFile(const std::string& path, void (*endApplication)())
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "读不了 " + path + "（" + file.errorString().toStdString() + "）";
    const QByteArray png = file.readAll();
    if (const auto problem = ClipboardHolder::copyPNG(png))
        return problem;
    endApplication();
    return ClipboardHolder::finishHandOver();
}

} // namespace CaptureClipboard
