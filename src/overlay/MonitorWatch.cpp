// MonitorWatch: Qt's screen signals, queued, so that the capture ends from the event loop and
// never from inside Qt's own handling of the change; and the probe on a timer.
#include "overlay/MonitorWatch.h"

#include <QGuiApplication>
#include <QScreen>

MonitorWatch::MonitorWatch(std::function<void()> changed, Probe probe)
    : changed(std::move(changed)), probe(std::move(probe))
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    connect(
        application, &QGuiApplication::screenAdded, this, [this](QScreen*) { notice(); },
        Qt::QueuedConnection);
    connect(
        application, &QGuiApplication::screenRemoved, this, [this](QScreen*) { notice(); },
        Qt::QueuedConnection);
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    if (this->probe) {
        // A few round trips to the server each time, the first (which the others are compared
        // with) a quarter of a second in, after the start; a change is seen well before anyone
        // could act on a picture of a monitor that is gone.
        connect(&poll, &QTimer::timeout, this, [this] {
            std::vector<Rect> now = this->probe();
            if (!asked) {
                initial = std::move(now);
                asked = true;
            } else if (now != initial) {
                notice();
            }
        });
        poll.start(250);
    }
}

void MonitorWatch::watch(QScreen* screen)
{
    connect(
        screen, &QScreen::geometryChanged, this, [this](const QRect&) { notice(); }, Qt::QueuedConnection);
}

void MonitorWatch::notice()
{
    if (noticed)
        return;
    noticed = true;
    poll.stop();
    changed();
}
