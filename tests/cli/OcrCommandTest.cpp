// MirrowenShot --ocr run as a script runs it: the text of image files on standard output, the
// exit codes, and the one line of a failure.
#include "support/Process.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class OcrCommandTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    /// Lines of 16-pixel interface text on `ground` at `scale` pixels per point, saved as name.
    std::string writeText(const char* name, const QStringList& lines, int scale = 1,
                          QColor ground = Qt::white, QColor ink = QColor(32, 33, 36))
    {
        QImage image(560 * scale, (30 + int(lines.size()) * 32) * scale, QImage::Format_RGB32);
        image.fill(ground);
        QPainter painter(&image);
        painter.scale(scale, scale);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(ink);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QPointF(14, 36 + i * 32), lines[i]);
        painter.end();
        EXPECT_TRUE(image.save(dir.filePath(name)));
        return dir.filePath(name).toStdString();
    }

    QTemporaryDir dir;
};

TEST_F(OcrCommandTest, PrintsTheTextOfImageFiles)
{
    const QStringList lines{QStringLiteral("文件已保存到桌面，共三个附件。"),
                            QStringLiteral("Unable to connect to the server."),
                            QStringLiteral("使用 Python 3.11 编写的脚本")};
    const std::string expected =
        "文件已保存到桌面，共三个附件。\nUnable to connect to the server.\n使用 Python 3.11 编写的脚本\n";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> more;
    };
    const Case cases[] = {
        {"light, 1x", writeText("light.png", lines), {}},
        {"dark mode", writeText("dark.png", lines, 1, QColor(30, 31, 34), QColor(212, 212, 212)), {}},
        {"a 2x screenshot told its density", writeText("dense.png", lines, 2), {"--density", "2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--ocr", c.file};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const ProcessResult r = runProcess(MIRROWEN_SHOT_BIN, arguments);
        EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, expected) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST_F(OcrCommandTest, AnImageWithoutTextPrintsNothing)
{
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(58, 123, 213));
    painter.drawRoundedRect(20, 20, 160, 60, 10, 10);
    painter.setBrush(QColor(231, 76, 60));
    painter.drawEllipse(QPoint(300, 100), 40, 40);
    painter.fillRect(420, 30, 140, 140, QColor(46, 204, 113));
    painter.end();
    ASSERT_TRUE(image.save(dir.filePath("shapes.png")));
    const ProcessResult r =
        runProcess(MIRROWEN_SHOT_BIN, {"--ocr", dir.filePath("shapes.png").toStdString()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(OcrCommandTest, AnUnreadableFileIsAnErrorWithItsLine)
{
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n not really");
    broken.close();
    for (const std::string& file : {dir.filePath("missing.png").toStdString(),
                                    broken.fileName().toStdString(), dir.path().toStdString()}) {
        const ProcessResult r = runProcess(MIRROWEN_SHOT_BIN, {"--ocr", file});
        EXPECT_EQ(r.exitCode, 30) << file;
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(r.err, "MirrowenShot: 读不到图片：" + file + "\n") << file;
    }
}

TEST_F(OcrCommandTest, AnUnknownModelCostsOneLineAndTheDefaultReads)
{
    const std::string file = writeText("text.png", {QStringLiteral("设置")});
    const ProcessResult r = runProcess(MIRROWEN_SHOT_BIN, {"--ocr", file, "--ocr-languages", "klingon"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "设置\n");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("klingon"), std::string::npos) << r.err;
}

} // namespace
