// WaylandDesktop: Qt does the windows; the copy goes to wl-copy, reading the PNG from an
// anonymous file, whose first half exits once its server half owns the clipboard.
#include "wayland/WaylandDesktop.h"

#include "system/Files.h"
#include "system/Spawn.h"

#include <QElapsedTimer>
#include <QPointer>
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
        for (const QPointer<QWidget>& window : windows)
            if (window && window->windowHandle())
                window->windowHandle()->setMask(whole ? QRegion(QRect(QPoint(), window->size())) : QRegion());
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

std::optional<std::string> WaylandDesktop::copyPNG(const QByteArray& png)
{
    return wlCopy(png, "image/png");
}

std::optional<std::string> WaylandDesktop::copyText(const std::string& text)
{
    // wl-copy offers text/plain also as the older names (UTF8_STRING, STRING, TEXT).
    return wlCopy(QByteArray::fromStdString(text), "text/plain;charset=utf-8");
}

std::optional<std::string> WaylandDesktop::wlCopy(const QByteArray& data, const std::string& type)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (program.isEmpty())
        return std::string("找不到 wl-copy（wl-clipboard），Wayland 上靠它保住复制的图");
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

std::optional<std::string> WaylandDesktop::finishCopy()
{
    return std::nullopt;
}

void WaylandDesktop::prepareFloating(QWidget&, QMargins) {}

void WaylandDesktop::activateFloating(QWidget& window)
{
    window.activateWindow();
}

bool WaylandDesktop::moveFloatingWithPointer(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    return handle && handle->startSystemMove();
}
