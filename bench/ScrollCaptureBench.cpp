// ScrollCaptureBench: the whole scrolling capture on a private Xvfb: a GTK 3 window of a tall
// picture, the overlay over it with its selection opened by L, 60 wheel notches a second sent
// through XTest, Return; the long image must hold every row the window scrolled over.
#include "BenchX.h"

#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

constexpr int viewX = 200;
constexpr int viewY = 100;
constexpr int viewWidth = 400;
constexpr int viewHeight = 420;
constexpr int pictureHeight = 12000;
constexpr int notches = 150;
constexpr int notchesPerSecond = 60;

QImage tallPicture()
{
    QImage image(viewWidth, pictureHeight, QImage::Format_RGB32);
    for (int y = 0; y < pictureHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < viewWidth; ++x)
            row[x] = qRgb(y & 0xff, (y >> 8) * 19 & 0xff, (x / 4 + y * 3) & 0xff);
    }
    return image;
}

QImage screen(xcb_connection_t* c, int x, int y, int w, int h)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x),
                                          std::int16_t(y), std::uint16_t(w), std::uint16_t(h), ~0u),
                            nullptr),
        &std::free);
    if (!reply)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    for (int row = 0; row < h; ++row)
        std::memcpy(image.scanLine(row), xcb_get_image_data(reply.get()) + std::size_t(row) * w * 4,
                    std::size_t(w) * 4);
    return image;
}

bool sameRow(const QImage& a, int ya, const QImage& b, int yb)
{
    for (int x = 0; x < viewWidth; ++x)
        if ((a.pixel(x, ya) & 0xffffff) != (b.pixel(x, yb) & 0xffffff))
            return false;
    return true;
}

void tool(const std::string& display, const std::string& arguments)
{
    const std::string command = "DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "scroll-capture: xdotool %s failed\n", arguments.c_str());
}

void fake(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
    xcb_flush(c);
}

} // namespace

int main()
{
    using namespace std::chrono_literals;
    BenchX::Server server(1280, 800);
    QTemporaryDir dir;
    if (!server.ok() || !dir.isValid()) {
        std::printf("scroll-capture: no X server\n");
        return 1;
    }
    const QImage picture = tallPicture();
    const std::string pictureFile = dir.filePath("picture.png").toStdString();
    picture.save(QString::fromStdString(pictureFile));
    server.run("/usr/bin/python3",
               {MIRROWEN_TEST_DATA "/scroll_window.py", std::to_string(viewX), std::to_string(viewY),
                std::to_string(viewWidth), std::to_string(viewHeight), pictureFile},
               {"GDK_BACKEND=x11", "GDK_SCALE=1", "GDK_DPI_SCALE=1", "NO_AT_BRIDGE=1", "GTK_THEME=Adwaita"});
    xcb_connection_t* c = xcb_connect(server.display.c_str(), nullptr);
    const auto shown = [&] {
        const QImage top = screen(c, viewX, viewY, viewWidth, 1);
        return !top.isNull() && sameRow(top, 0, picture, 0);
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!shown() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    if (!shown()) {
        std::printf("scroll-capture: the scrolled window never showed\n");
        return 1;
    }

    const std::string frozen = dir.filePath("frozen.png").toStdString();
    screen(c, 0, 0, 1280, 800).save(QString::fromStdString(frozen));
    const std::string out = dir.filePath("out.png").toStdString();
    const pid_t shot = server.run(MIRROWEN_SHOT_BIN, {"--out", out, "--canvas", "0,0,1280,800", "--shot",
                                                      "0,0,1280,800=" + frozen, "--mode", "region"});
    std::this_thread::sleep_for(2s); // shown, with the keyboard
    fake(c, XCB_MOTION_NOTIFY, 0, viewX, viewY);
    fake(c, XCB_BUTTON_PRESS, 1);
    fake(c, XCB_MOTION_NOTIFY, 0, viewX + viewWidth / 2, viewY + viewHeight / 2);
    std::this_thread::sleep_for(30ms);
    fake(c, XCB_MOTION_NOTIFY, 0, viewX + viewWidth, viewY + viewHeight);
    std::this_thread::sleep_for(30ms);
    fake(c, XCB_BUTTON_RELEASE, 1);
    fake(c, XCB_MOTION_NOTIFY, 0, viewX + viewWidth / 2, viewY + viewHeight / 2);
    tool(server.display, "key l");
    std::this_thread::sleep_for(500ms);

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < notches; ++i) {
        std::this_thread::sleep_until(start + i * std::chrono::microseconds(1000000 / notchesPerSecond));
        fake(c, XCB_BUTTON_PRESS, 5);
        fake(c, XCB_BUTTON_RELEASE, 5);
    }
    std::this_thread::sleep_for(500ms);
    // How far the window went: the picture's row now at the top of its view.
    const QImage top = screen(c, viewX, viewY, viewWidth, 1);
    int scrolled = -1;
    for (int row = 0; row < pictureHeight && scrolled < 0; ++row)
        if (sameRow(top, 0, picture, row))
            scrolled = row;
    tool(server.display, "key Return");
    const std::optional<int> code = BenchX::waitFor(shot, 20000);
    xcb_disconnect(c);

    const QImage image(QString::fromStdString(out));
    bool exact = !image.isNull() && image.width() == viewWidth && image.height() <= pictureHeight;
    for (int row = 0; exact && row < image.height(); ++row)
        exact = sameRow(image, row, picture, row);
    const int expected = scrolled + viewHeight;
    const bool kept = code == 0 && exact && scrolled > 0 && image.height() == expected;
    std::printf(
        "scroll-capture-60: %d wheel notches at %d a second scrolled the window by %d rows; the long image "
        "has %d rows (of %d), %s (target: every row, none twice) %s\n",
        notches, notchesPerSecond, scrolled, image.isNull() ? 0 : image.height(), expected,
        exact ? "each the picture's own row" : "NOT the picture's rows", kept ? "ok" : "MISS");
    return 0;
}
