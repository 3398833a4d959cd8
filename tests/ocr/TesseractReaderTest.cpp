#include "ocr/TesseractReader.h"

#include "ocr/OcrLanguages.h"
#include "ocr/Recognition.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage screenText(const QStringList& lines, int pixelSize)
{
    QImage image(520, 30 + int(lines.size()) * pixelSize * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(32, 33, 36));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(12, 20 + pixelSize + i * pixelSize * 2), lines[i]);
    return image;
}

TEST(TesseractReaderTest, TheInstalledEngineReadsChineseAndLatinScreenText)
{
    Ocr::TesseractReader reader(std::string(Ocr::defaultLanguages));
    const std::atomic<bool> go{false};
    const Ocr::Outcome outcome = Ocr::recognize(
        reader,
        screenText({QStringLiteral("今天晚上一起吃饭吗？"), QStringLiteral("Your changes have been saved.")},
                   16),
        1, go);
    ASSERT_TRUE(std::holds_alternative<Ocr::Text>(outcome));
    EXPECT_EQ(std::get<Ocr::Text>(outcome).text, "今天晚上一起吃饭吗？\nYour changes have been saved.");
}

TEST(TesseractReaderTest, OnlyTheBlocksAreReadAndTheirBoxesAreTheWholeImages)
{
    const QImage grey = Ocr::prepareImage(
        screenText({QStringLiteral("设置"), QStringLiteral("Your changes have been saved.")}, 16), 1);
    // From a little below the middle of the prepared picture (102 of its 188 pixels): the first
    // line ends near 80, the second starts near 110.
    const Rect lower{0, double(grey.height()) / 2 + 8, double(grey.width()), double(grey.height()) / 2 - 8};
    Ocr::TesseractReader reader(std::string(Ocr::defaultLanguages));
    const std::atomic<bool> go{false};
    const Ocr::ReadResult read = reader.read(grey, {lower}, go);
    ASSERT_TRUE(std::holds_alternative<Ocr::Lines>(read));
    const std::vector<Ocr::Line>& lines = std::get<Ocr::Lines>(read).lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].words.front().text, "Your");
    EXPECT_GE(lines[0].box.minY(), lower.minY()) << "in the whole image's pixels, not the block's";
    EXPECT_LE(lines[0].box.maxY(), lower.maxY());
}

TEST(TesseractReaderTest, StoppedBeforeItStartsAndAMissingModelFails)
{
    const QImage grey = Ocr::prepareImage(screenText({QStringLiteral("设置")}, 16), 1);
    const std::atomic<bool> stop{true};
    Ocr::TesseractReader reader(std::string(Ocr::defaultLanguages));
    EXPECT_TRUE(std::holds_alternative<Ocr::Stopped>(reader.read(grey, {}, stop)));

    const std::atomic<bool> go{false};
    Ocr::TesseractReader missing("NoSuchModel");
    const Ocr::ReadResult failed = missing.read(grey, {}, go);
    ASSERT_TRUE(std::holds_alternative<Ocr::Failed>(failed));
    EXPECT_NE(std::get<Ocr::Failed>(failed).message.find("NoSuchModel"), std::string::npos);
    EXPECT_TRUE(
        std::holds_alternative<Ocr::Failed>(reader.read(QImage(10, 10, QImage::Format_RGB32), {}, go)))
        << "colour images are prepared first";
}

} // namespace
