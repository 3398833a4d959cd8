// TestApp: a plain client for the real-window tests: one coloured top-level window at a known
// place, optionally with push buttons that the accessibility bus describes. Never reads input.
//
//   mirrowen_testapp --title T --geometry WxH+X+Y [--color '#rrggbb'] [--buttons 'Name A,Name B']
//
// X, Y is the client area's origin on screen. Prints "ready" once the window has painted.
//
//   mirrowen_testapp --screens
//
// prints Qt's screens instead and ends.
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (!announced) {
            announced = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }

private:
    bool announced = false;
};

} // namespace

/// --screens: Qt's screens as this process sees them, one line each: name, geometry, device
/// pixel ratio (every digit), 1 for the primary.
int printScreens(char** argv)
{
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        std::printf("%s %d %d %d %d %.17g %d\n", screen->name().toLocal8Bit().constData(), g.x(), g.y(),
                    g.width(), g.height(), screen->devicePixelRatio(), screen == primary ? 1 : 0);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--screens") == 0)
        return printScreens(argv);
    // Our options are read before Qt sees them: Qt would take --geometry and --title itself.
    QString title, geometry, color = QStringLiteral("#808080"), buttons;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString option = QString::fromLocal8Bit(argv[i]), value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == QLatin1String("--title"))
            title = value;
        else if (option == QLatin1String("--geometry"))
            geometry = value;
        else if (option == QLatin1String("--color"))
            color = value;
        else if (option == QLatin1String("--buttons"))
            buttons = value;
    }
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$)"));
    const QRegularExpressionMatch g = pattern.match(geometry);
    if (!g.hasMatch() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: mirrowen_testapp --title T --geometry WxH+X+Y [--color '#rrggbb'] "
                             "[--buttons 'Name A,Name B']\n");
        return 2;
    }

    // The class part of WM_CLASS comes from the application name.
    QApplication::setApplicationName(QStringLiteral("MirrowenTestApp"));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    Window window;
    window.setWindowTitle(title);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(color));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    // setGeometry places the client area (not the frame) and marks the position as the user's.
    window.setGeometry(g.captured(3).toInt(), g.captured(4).toInt(), g.captured(1).toInt(),
                       g.captured(2).toInt());

    const QStringList names = buttons.split(u',', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i)
        (new QPushButton(names[i], &window))->setGeometry(20, 20 + 60 * int(i), 140, 40);

    window.show();
    return app.exec();
}
