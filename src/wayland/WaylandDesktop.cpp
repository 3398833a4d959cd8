// WaylandDesktop: Qt does the windows; the copy goes to wl-copy, reading the PNG from an
// anonymous file, whose first half exits once its server half owns the clipboard.
#include "wayland/WaylandDesktop.h"

#include "desktop/ClipboardImages.h"
#include "system/Files.h"
#include "system/Spawn.h"
#include "wayland/KWinPins.h"
#include "wayland/SwayScrolling.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// How long wl-copy may take to read the image and own the clipboard.
constexpr auto takeOverTimeout = std::chrono::seconds(5);

} // namespace

std::unique_ptr<ViewSurface> WaylandDesktop::surfaceOver(QWidget&, std::function<void(const QRegion&)>)
{
    return nullptr;
}

namespace {

/// How often, and for how long after the overlay is shown, its windows answer the compositor.
constexpr int answerEveryMs = 15;
constexpr int answerForMs = 1500;

/// Answers the configures a compositor sends once it has put the shown windows full screen.
/// Qt 6.4 acknowledges a configure that changes nothing it knows of (the size it already has)
/// without committing the surface, and sway then holds the new arrangement, and with it the
/// window, off screen until its 200 ms wait for a commit runs out, one window after the other.
/// Setting a window's input mask commits its surface without a new buffer; the mask set is the
/// whole window, as no mask is.
class ConfigureAnswers final : public Desktop::Watch {
public:
    explicit ConfigureAnswers(const std::vector<QWidget*>& windows)
    {
        for (QWidget* window : windows)
            this->windows.emplace_back(window);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start(answerEveryMs);
        started.start();
    }

private:
    void answer()
    {
        whole = !whole;
        for (const QPointer<QWidget>& window : windows) {
            QWindow* handle = window ? window->windowHandle() : nullptr;
            if (!handle)
                continue;
            // A mask of another shape is someone else's (a scrolling capture's opening): kept.
            const QRegion all(QRect(QPoint(), window->size()));
            if (!handle->mask().isEmpty() && handle->mask() != all)
                continue;
            handle->setMask(whole ? all : QRegion());
        }
        if (started.elapsed() > answerForMs && !whole)
            timer.stop();
    }

    std::vector<QPointer<QWidget>> windows;
    QTimer timer;
    QElapsedTimer started;
    bool whole = false;
};

} // namespace

std::unique_ptr<Desktop::Watch> WaylandDesktop::keepAbove(const std::vector<QWidget*>& windows)
{
    return std::make_unique<ConfigureAnswers>(windows);
}

namespace {

/// How long wl-paste may take to list the clipboard's types or hand its bytes over.
constexpr int pasteTimeoutMs = 3000;

/// data on the clipboard as type, served by a detached wl-copy; returns once it holds it.
std::optional<std::string> copyThroughWlCopy(const QByteArray& data, const std::string& type)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (program.isEmpty())
        return std::string("找不到 wl-copy（wl-clipboard），Wayland 上靠它保住复制的内容");
    const auto file = Files::anonymousFile("mirrowen-clipboard", data);
    if (const auto* error = std::get_if<std::string>(&file))
        return *error;
    const int fd = std::get<int>(file);
    const auto started = Spawn::start(program.toStdString(), {"--type", type}, fd);
    ::close(fd);
    if (const auto* error = std::get_if<std::string>(&started))
        return *error;
    const pid_t pid = std::get<pid_t>(started);
    // wl-copy's first half exits with 0 once its server half holds the selection.
    const auto deadline = std::chrono::steady_clock::now() + takeOverTimeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0
                       ? std::nullopt
                       : std::optional<std::string>("wl-copy 没能接管剪贴板");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            return std::string("wl-copy 没能及时接管剪贴板");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// What wl-paste prints for arguments, or nothing when it is missing, fails or takes too long.
std::optional<QByteArray> wlPaste(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-paste"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess paste;
    paste.setStandardInputFile(QProcess::nullDevice());
    paste.setStandardErrorFile(QProcess::nullDevice());
    paste.start(program, arguments);
    if (!paste.waitForFinished(pasteTimeoutMs)) {
        paste.kill();
        paste.waitForFinished(pasteTimeoutMs);
        return std::nullopt;
    }
    if (paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0)
        return std::nullopt;
    return paste.readAllStandardOutput();
}

} // namespace

std::optional<std::string> WaylandDesktop::copyPNG(const QByteArray& png)
{
    return copyThroughWlCopy(png, "image/png");
}

std::optional<std::string> WaylandDesktop::copyText(const std::string& text)
{
    return copyThroughWlCopy(QByteArray::fromStdString(text), "text/plain;charset=utf-8");
}

std::optional<Desktop::ClipboardImage> WaylandDesktop::clipboardImage()
{
    // A Wayland client reads the clipboard only while one of its windows has the keyboard;
    // wl-paste reads it without (through the compositor's data-control protocol where offered).
    const std::optional<QByteArray> listed = wlPaste({QStringLiteral("--list-types")});
    if (!listed)
        return std::nullopt;
    std::vector<std::string> offered;
    for (const QByteArray& line : listed->split('\n'))
        if (!line.trimmed().isEmpty())
            offered.push_back(line.trimmed().toStdString());
    const std::optional<std::string> type = ClipboardImages::chosenType(offered);
    if (!type)
        return std::nullopt;
    std::optional<QByteArray> bytes =
        wlPaste({QStringLiteral("--no-newline"), QStringLiteral("--type"), QString::fromStdString(*type)});
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return ClipboardImage{std::move(*bytes), *type};
}

std::optional<std::string> WaylandDesktop::finishCopy()
{
    return std::nullopt;
}

void WaylandDesktop::prepareFloating(QWidget&, QMargins) {}

void WaylandDesktop::activateFloating(QWidget& window)
{
    window.activateWindow();
    KWinPins::keep(window);
}

bool WaylandDesktop::moveFloatingWithPointer(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    return handle && handle->startSystemMove();
}

ScrollingOpening WaylandDesktop::openScrolling(const std::vector<QWidget*>& windows, const Rect& region)
{
    if (sway)
        return SwayScrolling::open(windows, region);
    return Desktop::openScrolling(windows, region);
}
