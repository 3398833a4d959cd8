// KWinPins: the placing script runs on std::async threads, polled from the window's own timer, so
// that the pin answers input meanwhile; the attempts stop with the window, with KWin's answer, or
// when there is no KWin to ask.
#include "wayland/KWinPins.h"

#include "wlclient/KWinWindows.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

/// How often KWin is asked again while it has not mapped the window yet, and how many times.
constexpr int retryEveryMs = 50;
constexpr int attempts = 60;

class Keeper final : public QObject {
public:
    Keeper(QWidget& window) : QObject(&window), window(&window)
    {
        placement.pid = ::getpid();
        placement.caption = window.windowTitle().toStdString();
        placement.x = window.x();
        placement.y = window.y();
        QObject::connect(&poll, &QTimer::timeout, this, [this] { check(); });
        start();
        poll.start(retryEveryMs);
    }
    ~Keeper() override
    {
        if (asked.valid())
            asked.wait();
    }

private:
    void start()
    {
        ++tries;
        asked = std::async(std::launch::async, [p = placement] { return KWinWindows::place(p); });
    }

    void check()
    {
        if (!asked.valid() || asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        const std::optional<std::string> failed = asked.get();
        // Only a window KWin has not mapped yet is worth another try.
        if (failed && *failed == KWinWindows::notFound && tries < attempts && window) {
            start();
            return;
        }
        poll.stop();
        deleteLater();
    }

    QPointer<QWidget> window;
    KWinWindows::Placement placement;
    std::future<std::optional<std::string>> asked;
    QTimer poll;
    int tries = 0;
};

} // namespace

namespace KWinPins {

void keep(QWidget& window)
{
    new Keeper(window);
}

} // namespace KWinPins
