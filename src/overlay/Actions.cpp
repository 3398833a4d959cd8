// Actions: save dialog, default names and the start of a pinned image. Files are written atomically and
// the pinned-image process is started detached; never waits for it.
#include "overlay/Actions.h"

#include "core/NumberText.h"
#include "core/Overloaded.h"
#include "system/Files.h"
#include "system/Spawn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <random>
#include <string_view>
#include <unistd.h>

namespace Actions {

void errorLine(const std::string& text)
{
    const std::string line = text + '\n';
    Files::writeAll(STDERR_FILENO, line.data(), line.size());
}

std::string defaultShotName()
{
    return defaultFileName(std::time(nullptr), NameLocale::posix);
}

std::optional<std::string> writeAtomically(const std::string& path, const QByteArray& data)
{
    // A new file beside the chosen one, renamed over it; its permissions are kept when it existed.
    return Files::replaceAtomically(path, data, 0666, true);
}

namespace {

/// The settings file's one key.
constexpr std::string_view lastFolderKey = "lastSaveFolder=";
/// More than any settings file of ours; a larger one is not read.
constexpr std::uintmax_t settingsLimit = 64 * 1024;

bool isFolder(const std::string& path)
{
    std::error_code ignored;
    return !path.empty() && path.front() == '/' && std::filesystem::is_directory(path, ignored);
}

bool endsWithPng(const std::string& name)
{
    constexpr std::string_view png = ".png";
    if (name.size() <= png.size()) // ".png" alone is a hidden file's name, not a suffix
        return false;
    return std::equal(png.begin(), png.end(), name.end() - std::ptrdiff_t(png.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<std::string> rememberedFolder()
{
    const std::string path = settingsPath();
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (failed || size > settingsLimit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, lastFolderKey.size(), lastFolderKey) == 0)
            return line.substr(lastFolderKey.size());
    return std::nullopt;
}

} // namespace

std::string withPngSuffix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return endsWithPng(name) ? path : path + ".png";
}

std::string settingsPath()
{
    const std::string config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    return (std::filesystem::path(config) / "MirrowenShot" / "MirrowenShot.conf").string();
}

std::string saveFolder()
{
    if (const std::optional<std::string> last = rememberedFolder(); last && isFolder(*last))
        return *last;
    const std::string pictures =
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (isFolder(pictures))
        return pictures;
    return QDir::homePath().toStdString();
}

void rememberSaveFolder(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/' || folder.find_first_of("\n\r") != std::string::npos ||
        folder.find('\0') != std::string::npos)
        return;
    const std::filesystem::path file(settingsPath());
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const std::string content = std::string(lastFolderKey) + folder + "\n";
    writeAtomically(file.string(), QByteArray::fromStdString(content));
}

bool savePNG(const QByteArray& png, const std::string& suggestedName, QWidget* parent)
{
    const std::string offered = suggestedName.empty() ? defaultShotName() : suggestedName;
    const std::string folder = saveFolder();
    std::string selected = (std::filesystem::path(folder) / offered).string();
    for (;;) {
        // No DontUseNativeDialog: where the platform theme or the portal has a dialog of the
        // desktop's, Qt shows that one.
        QFileDialog dialog(parent, QString(), QString::fromStdString(folder), QStringLiteral("PNG (*.png)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("png"));
        dialog.setOption(QFileDialog::ReadOnly, false); // folders may be created
        dialog.selectFile(QString::fromStdString(selected));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        const std::string chosen = dialog.selectedFiles().constFirst().toStdString();
        const std::string path = withPngSuffix(chosen);
        std::error_code ignored;
        if (path != chosen && std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
            // The dialog confirmed another name: the completed one, taken, goes back to it, and
            // its own confirmation decides.
            selected = path;
            continue;
        }
        if (const std::optional<std::string> error = writeAtomically(path, png)) {
            errorLine("savePNG failed: " + *error);
            return false;
        }
        rememberSaveFolder(std::filesystem::path(path).parent_path().string());
        return true;
    }
}

std::string description(const PinError& error)
{
    return std::visit(
        Overloaded{
            [](const PinErrors::WriteFailed& e) { return "writeFailed(\"" + e.message + "\")"; },
            [](const PinErrors::SpawnFailed& e) { return "spawnFailed(\"" + e.message + "\")"; },
        },
        error);
}

std::string pinFileName(pid_t pid, std::time_t now)
{
    return "mirrowen-pin-" + std::to_string(pid) + "-" + std::to_string(static_cast<long long>(now)) + ".png";
}

std::vector<std::string> pinArguments(const std::string& file, Point at, double scale)
{
    return {"--pin",   file,
            "--at",    NumberText::shortest(at.x) + "," + NumberText::shortest(at.y),
            "--scale", NumberText::shortest(scale)};
}

std::optional<std::string> writePrivateFile(const std::string& path, const QByteArray& data)
{
    // Created new and private: a name planted in a shared directory is refused, not followed,
    // and the rename replaces whatever sits at path without writing through it.
    return Files::replaceAtomically(path, data, 0600, false);
}

std::optional<PinError> pin(const QByteArray& png, Point at, double scale)
{
    const std::string file =
        (std::filesystem::path(temporaryDirectory()) / pinFileName(::getpid(), std::time(nullptr))).string();
    if (const std::optional<std::string> error = writePrivateFile(file, png))
        return PinErrors::WriteFailed{*error};
    // The real executable, not argv[0], which may be a bare name or relative to another directory.
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return PinErrors::SpawnFailed{failed.message()};
    const auto started = Spawn::start(self.string(), pinArguments(file, at, scale));
    if (const auto* error = std::get_if<std::string>(&started))
        return PinErrors::SpawnFailed{*error};
    return std::nullopt;
}

} // namespace Actions
