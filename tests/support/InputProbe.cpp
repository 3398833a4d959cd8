// InputProbe: a window that reports the input it receives, for the tests that drive a session's
// pointer and keyboard. Never changes what it shows.
//
//   mirrowen_inputprobe --title T [--color '#rrggbb']
//
// Prints one line per event, positions in the window's logical pixels:
//
//   size W H             painted at a new size, W x H
//   enter X Y            the pointer came over the window
//   focus                the window has the keyboard focus
//   press X Y            the left button pressed (other buttons: "press-N X Y", N Qt's button value)
//   move X Y             the pointer moved with a button held
//   release X Y
//   text T               a key press that types T (UTF-8)
//   key NAME             a key press that types nothing (Qt's name of the key, e.g. "Return")
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void report(const char* what, const QPointF& at)
{
    std::printf("%s %ld %ld\n", what, std::lround(at.x()), std::lround(at.y()));
    std::fflush(stdout);
}

class Probe : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (size() != painted) {
            painted = size();
            std::printf("size %d %d\n", width(), height());
            std::fflush(stdout);
        }
    }

    void enterEvent(QEnterEvent* event) override { report("enter", event->position()); }

    void focusInEvent(QFocusEvent*) override
    {
        std::printf("focus\n");
        std::fflush(stdout);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            report("press", event->position());
        } else {
            const QByteArray what = "press-" + QByteArray::number(int(event->button()));
            report(what.constData(), event->position());
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override { report("move", event->position()); }
    void mouseReleaseEvent(QMouseEvent* event) override { report("release", event->position()); }

    void keyPressEvent(QKeyEvent* event) override
    {
        const QString text = event->text();
        if (!text.isEmpty() && text.at(0).isPrint())
            std::printf("text %s\n", text.toUtf8().constData());
        else
            std::printf("key %s\n", QKeySequence(event->key()).toString().toUtf8().constData());
        std::fflush(stdout);
    }

private:
    QSize painted;
};

} // namespace

int main(int argc, char** argv)
{
    QString title = QStringLiteral("probe"), color = QStringLiteral("#4080c0");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0)
            title = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--color") == 0)
            color = QString::fromLocal8Bit(argv[i + 1]);
    }
    // On Wayland the desktop file name is the window's app_id, which the compositor matches on.
    QGuiApplication::setDesktopFileName(QStringLiteral("mirrowen-inputprobe"));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Probe probe;
    probe.setWindowTitle(title);
    QPalette palette = probe.palette();
    palette.setColor(QPalette::Window, QColor(color));
    probe.setPalette(palette);
    probe.setAutoFillBackground(true);
    probe.setFocusPolicy(Qt::StrongFocus);
    probe.resize(640, 400);
    probe.show();
    return app.exec();
}
