// CaptureFixture: one X session per suite with a 1920 x 1080 display whose frozen image tells
// every pixel's position, and the hands that start and drive a capture on it.
#pragma once

#include "support/XSession.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// The frozen screen's pixel at (x, y): red = x mod 256, green = y mod 256, blue = the high bits.
inline QColor patternAt(int x, int y)
{
    return QColor(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) << 4 | ((y >> 8) & 0x0f));
}

inline QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = patternAt(x, y).rgb();
    }
    return image;
}

class CaptureFixture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new XSession({});
        frozenDir = new QTemporaryDir;
        pattern(1920, 1080).save(frozenDir->filePath("frozen.png"));
    }
    /// Called by a case that changed the session itself (its window manager, say): the next case
    /// in this process gets a new session, so that none depends on what another left behind.
    static void spoilSession() { sessionSpoiled = true; }

    static void TearDownTestSuite()
    {
        delete session;
        delete frozenDir;
        session = nullptr;
        frozenDir = nullptr;
        sessionSpoiled = false;
    }

    void SetUp() override
    {
        if (sessionSpoiled) {
            delete session;
            session = new XSession({});
            sessionSpoiled = false;
        }
        ASSERT_TRUE(session && session->ok()) << "no X session";
        ASSERT_TRUE(outDir.isValid());
        session->xdotool({"mousemove", "960", "540"});
    }

    std::string outPath() const { return outDir.filePath("out.png").toStdString(); }

    /// The folder that stands for the user's configuration ($XDG_CONFIG_HOME) in this case's
    /// captures, so that what one remembers (the save dialog's folder) reaches no other case
    /// and not the real user's settings.
    std::string configDir() const { return outDir.filePath("config").toStdString(); }

    /// The session's environment with the case's own configuration folder.
    ProcessOptions captureOptions() const
    {
        ProcessOptions options = session->options();
        options.env.emplace_back("XDG_CONFIG_HOME", configDir());
        return options;
    }

    std::vector<std::string> captureArguments(const std::string& mode = "region") const
    {
        return {"--out",    outPath(),
                "--canvas", "0,0,1920,1080",
                "--shot",   "0,0,1920,1080=" + frozenDir->filePath("frozen.png").toStdString(),
                "--mode",   mode};
    }

    /// Waits until the overlay window shows and has painted the frozen screen.
    static void waitForOverlay()
    {
        const bool shown =
            XSession::waitFor([&] { return session->visibleWindows("MirrowenShot").size() == 1; }, 15000);
        EXPECT_TRUE(shown) << "the overlay window never showed";
        // Painted: the screen behind is black, the frozen pattern there is not.
        EXPECT_TRUE(session->waitForPixel(
            200, 200, [](const QColor& c) { return c.red() > 40; }, 15000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the keyboard grab
    }

    /// Starts a capture of the one display and waits until it is on screen.
    std::unique_ptr<BackgroundProcess> startCapture(const std::string& mode = "region")
    {
        auto capture =
            std::make_unique<BackgroundProcess>(MIRROWEN_SHOT_BIN, captureArguments(mode), captureOptions());
        waitForOverlay();
        return capture;
    }

    /// A capture of the 1920 × 1080-pixel frozen screen as Qt sees it at `scale`: one display of
    /// 1920 / scale × 1080 / scale points (`points`, "w,h").
    std::unique_ptr<BackgroundProcess> startScaledCapture(const std::string& scale, const std::string& points,
                                                          const std::string& mode)
    {
        ProcessOptions options = captureOptions();
        options.env.emplace_back("QT_SCALE_FACTOR", scale);
        std::erase(options.unset, "QT_SCALE_FACTOR");
        const std::string frozen = frozenDir->filePath("frozen.png").toStdString();
        auto capture = std::make_unique<BackgroundProcess>(
            MIRROWEN_SHOT_BIN,
            std::vector<std::string>{"--out", outPath(), "--canvas", "0,0," + points, "--shot",
                                     "0,0," + points + "=" + frozen, "--mode", mode},
            options);
        waitForOverlay();
        return capture;
    }

    static void drag(int x0, int y0, int x1, int y1)
    {
        session->xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        session->xdotool({"mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)});
        session->xdotool({"mousemove", std::to_string(x1), std::to_string(y1)});
        session->xdotool({"mouseup", "1"});
    }

    /// The region (x, y, w, h) of the frozen pattern, as the export must show it.
    static void expectPatternRegion(const QImage& image, int x, int y, int w, int h)
    {
        ASSERT_EQ(image.size(), QSize(w, h));
        for (const QPoint p :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 3, h / 2)})
            EXPECT_EQ(image.pixelColor(p), patternAt(x + p.x(), y + p.y())) << p.x() << "," << p.y();
    }

    /// The clipboard's image/png item as another program would paste it.
    static QByteArray clipboardPNG()
    {
        return QByteArray::fromStdString(
            session->tool("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}).out);
    }

    static ProcessResult finish(BackgroundProcess& process)
    {
        const ProcessResult result = process.wait(15000);
        EXPECT_FALSE(result.timedOut) << "the process did not end";
        return result;
    }

    static inline XSession* session = nullptr;
    static inline bool sessionSpoiled = false;
    static inline QTemporaryDir* frozenDir = nullptr;
    QTemporaryDir outDir;
};
