// mirrowen_qt_windows_alone: what Qt's windows alone cost at the start of a capture. One window per
// screen goes full screen, as the overlay's do, and paints the bench desktop's picture dimmed, made
// from the picture's formula: nothing is copied, read or decoded. "--left NAME=X" says where the
// screen named NAME starts in the picture, in device pixels. On Wayland the windows answer the
// compositor's first configures as the overlay's do. Escape ends it with 10, as a cancelled
// capture. "--plain" paints the picture itself, undimmed, on ordinary windows titled
// "MirrowenBenchPicture-NAME" that the compositor places: the desktop of a session whose
// compositor shows no picture of its own.
#include "DesktopProbe.h"
#include "wayland/WaylandDesktop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace {

/// One tile of the desktop picture, which repeats every pictureTile device pixels both ways.
QImage pictureTile()
{
    constexpr int side = DesktopProbe::pictureTile;
    QImage tile(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(tile.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = 0xff000000 | DesktopProbe::desktopPixel(x, y);
    }
    return tile;
}

class PictureWindow final : public QWidget {
public:
    PictureWindow(QScreen* screen, const QPixmap& tile, int left, bool plain)
        : tile(tile), left(left), plain(plain)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setScreen(screen);
        setGeometry(screen->geometry());
        if (plain)
            setWindowTitle(QStringLiteral("MirrowenBenchPicture-") + screen->name());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // In device pixels: the picture is laid out in them.
        const qreal ratio = devicePixelRatioF();
        painter.scale(1 / ratio, 1 / ratio);
        const QRect device(0, 0, qRound(width() * ratio), qRound(height() * ratio));
        painter.drawTiledPixmap(device, tile, QPoint(left % tile.width(), 0));
        if (!plain)
            painter.fillRect(device, QColor(0, 0, 0, 100));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            QApplication::exit(10);
    }

private:
    const QPixmap& tile;
    int left;
    bool plain;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::map<QString, int> lefts;
    const QStringList arguments = QApplication::arguments();
    const bool plain = arguments.contains(QLatin1String("--plain"));
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--left")) {
            const QStringList pair = arguments[i + 1].split(QLatin1Char('='));
            if (pair.size() == 2)
                lefts[pair[0]] = pair[1].toInt();
        }
    const QPixmap tile = QPixmap::fromImage(pictureTile());
    std::vector<std::unique_ptr<PictureWindow>> windows;
    std::vector<QWidget*> shown;
    for (QScreen* screen : QGuiApplication::screens()) {
        windows.push_back(std::make_unique<PictureWindow>(screen, tile, lefts[screen->name()], plain));
        if (plain)
            windows.back()->show();
        else
            windows.back()->showFullScreen();
        shown.push_back(windows.back().get());
    }
    std::unique_ptr<Desktop::Watch> answers;
    if (!plain && QGuiApplication::platformName() == QLatin1String("wayland"))
        answers = WaylandDesktop().keepAbove(shown);
    return app.exec();
}
