#include "overlay/PrecisePointer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

/// A widget that keeps the positions of the mouse events it gets.
class PointerLog : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<QPointF> local, global;

protected:
    void mousePressEvent(QMouseEvent* event) override { record(event); }
    void mouseMoveEvent(QMouseEvent* event) override { record(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { record(event); }

private:
    void record(const QMouseEvent* event)
    {
        local.push_back(event->position());
        global.push_back(event->globalPosition());
    }
};

TEST(PrecisePointerTest, ViewsGetThePositionsTheirWindowReceived)
{
    // Qt's widgets round what the window got (here the positions of device pixel (601, 401) at
    // 200 %) to whole points; an installed view gets the window's own, and so do its drags.
    QWidget top;
    top.setGeometry(100, 50, 800, 600);
    PointerLog precise(&top), plain(&top);
    precise.setGeometry(0, 0, 400, 600);
    plain.setGeometry(400, 0, 400, 600);
    PrecisePointer::install(precise);
    top.show();
    QWindow* window = top.windowHandle();
    ASSERT_TRUE(window);

    const auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, local, local + QPointF(100, 50),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(1000 + precise.local.size() + plain.local.size());
        QCoreApplication::sendEvent(window, &event);
    };
    send(QEvent::MouseButtonPress, {300.5, 200.5}, Qt::LeftButton);
    send(QEvent::MouseMove, {350.5, 250}, Qt::LeftButton);
    send(QEvent::MouseMove, {500.5, 300.5}, Qt::LeftButton); // beyond the view: still its drag
    send(QEvent::MouseButtonRelease, {600.5, 400.5}, Qt::NoButton);
    send(QEvent::MouseButtonPress, {450.5, 100.5}, Qt::LeftButton);

    EXPECT_EQ(precise.local,
              (std::vector<QPointF>{{300.5, 200.5}, {350.5, 250}, {500.5, 300.5}, {600.5, 400.5}}));
    EXPECT_EQ(precise.global,
              (std::vector<QPointF>{{400.5, 250.5}, {450.5, 300}, {600.5, 350.5}, {700.5, 450.5}}));
    ASSERT_EQ(plain.local.size(), 1u);
    EXPECT_NE(plain.local[0], QPointF(50.5, 100.5)) << "Qt now keeps the fraction by itself";
    EXPECT_NEAR(plain.local[0].x(), 50.5, 0.5);
}

TEST(PrecisePointerTest, OnlyTheSameEventFromTheSameWindowIsRefined)
{
    QWindow window, other;
    const QMouseEvent rounded(QEvent::MouseButtonPress, QPointF(301, 201), QPointF(301, 201),
                              QPointF(401, 251), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    const quint64 time = rounded.timestamp();
    const struct {
        const char* name;
        PrecisePointer::WindowEvent received;
        std::optional<QPointF> local; // nothing: the event stays as it is
    } cases[] = {
        {"the same event", {&window, QEvent::MouseButtonPress, time, {400.5, 250.5}}, QPointF(300.5, 200.5)},
        {"a third of a point",
         {&window, QEvent::MouseButtonPress, time, {401.333, 250.667}},
         QPointF(301.333, 200.667)},
        {"another window", {&other, QEvent::MouseButtonPress, time, {400.5, 250.5}}, std::nullopt},
        {"another kind", {&window, QEvent::MouseMove, time, {400.5, 250.5}}, std::nullopt},
        {"another time", {&window, QEvent::MouseButtonPress, time + 1, {400.5, 250.5}}, std::nullopt},
        {"a point away", {&window, QEvent::MouseButtonPress, time, {400, 251}}, std::nullopt},
        {"already exact", {&window, QEvent::MouseButtonPress, time, {401, 251}}, std::nullopt},
        {"nothing received", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto positions = PrecisePointer::refined(rounded, &window, c.received);
        ASSERT_EQ(positions.has_value(), c.local.has_value()) << c.name;
        if (!positions)
            continue;
        EXPECT_NEAR(positions->local.x(), c.local->x(), 1e-9) << c.name;
        EXPECT_NEAR(positions->local.y(), c.local->y(), 1e-9) << c.name;
        EXPECT_EQ(positions->scene, positions->local) << c.name;
        EXPECT_EQ(positions->global, c.received.global) << c.name;
    }
}

} // namespace
