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
