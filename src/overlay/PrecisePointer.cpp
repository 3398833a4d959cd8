// PrecisePointer: gives views the mouse positions their windows received, unrounded.
#include "overlay/PrecisePointer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace PrecisePointer {
namespace {

bool isButtonOrMove(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick;
}

/// Sees every event of the application; keeps the last mouse event a window received, which Qt
/// then hands on to the widget under the pointer before it reads the next one.
class WindowEventRecorder : public QObject {
public:
    using QObject::QObject;
    WindowEvent last;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->isWindowType() && isButtonOrMove(event->type())) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            last = {static_cast<const QWindow*>(watched), event->type(), mouse->timestamp(),
                    mouse->globalPosition()};
        }
        return false;
    }
};

/// Installed on each view: hands the view a copy of its mouse event with the window's positions
/// in place of the rounded ones, and keeps Qt's rounded event from reaching it.
class ViewRefiner : public QObject {
public:
    ViewRefiner(QObject* parent, const WindowEventRecorder& recorder) : QObject(parent), recorder(recorder) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || !isButtonOrMove(event->type()))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QWidget* view = static_cast<QWidget*>(watched);
        const std::optional<Positions> exact = refined(*mouse, view->window()->windowHandle(), recorder.last);
        if (!exact)
            return false;
        QMouseEvent precise(mouse->type(), exact->local, exact->scene, exact->global, mouse->button(),
                            mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
        precise.setTimestamp(mouse->timestamp());
        // Straight to the view: its filters have run (this is one of them) and the rounded
        // event's delivery goes on to the parents only when the copy was ignored.
        static_cast<QObject*>(watched)->event(&precise);
        mouse->setAccepted(precise.isAccepted());
        return true;
    }

private:
    const WindowEventRecorder& recorder;
};

struct Filters {
    WindowEventRecorder* recorder = nullptr;
    ViewRefiner* refiner = nullptr;
};

/// One pair of filters per application object, owned by it.
Filters& filters()
{
    static QPointer<QCoreApplication> owner;
    static Filters shared;
    QCoreApplication* app = QCoreApplication::instance();
    if (owner != app) {
        owner = app;
        shared.recorder = new WindowEventRecorder(app);
        shared.refiner = new ViewRefiner(app, *shared.recorder);
        app->installEventFilter(shared.recorder);
    }
    return shared;
}

} // namespace

std::optional<Positions> refined(const QMouseEvent& event, const QWindow* window, const WindowEvent& received)
{
    if (!window || received.window != window || received.type != event.type() ||
        received.timestamp != event.timestamp())
        return std::nullopt;
    const QPointF delta = received.global - event.globalPosition();
    if (!(std::abs(delta.x()) < 1 && std::abs(delta.y()) < 1) || delta.isNull())
        return std::nullopt;
    // A window's place is whole logical points, so the view's and the window's positions were
    // rounded by the same amount as the global one.
    return Positions{event.position() + delta, event.scenePosition() + delta, received.global};
}

void install(QWidget& view)
{
    if (!QCoreApplication::instance())
        return;
    view.installEventFilter(filters().refiner);
}

} // namespace PrecisePointer
