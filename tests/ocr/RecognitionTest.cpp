#include "ocr/Recognition.h"

#include "ocr/ScriptedTextReader.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Ocr::Line;
using Ocr::Word;

/// A word at x .. x + width on a line 40 pixels high at y.
Word word(std::string text, double x, double width, double confidence = 90, double y = 0)
{
    return {std::move(text), {x, y, width, 40}, confidence, std::nullopt};
}

Line line(std::vector<Word> words)
{
    Rect box = words.front().box;
    for (const Word& w : words)
        box = box.unionWith(w.box);
    return {std::move(words), box};
}

TEST(RecognitionTest, LayoutJoinsWordsAsTheirScriptsAreWritten)
{
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::string expected;
    };
    const Case cases[] = {
        {"no space between Chinese characters, however far apart",
         {line({word("今天", 0, 80), word("晚上", 120, 80), word("吃饭", 260, 80)})},
         "今天晚上吃饭"},
        {"one space between Latin words, however far apart",
         {line({word("Unable", 0, 120), word("to", 124, 40), word("connect.", 400, 150)})},
         "Unable to connect."},
        {"Chinese then Latin with a gap: a space",
         {line({word("使用", 0, 80), word("Python", 92, 120), word("编写", 222, 80)})},
         "使用 Python 编写"},
        {"Chinese then Latin touching: none",
         {line({word("版本", 0, 80), word("v2", 82, 40), word("更新", 123, 80)})},
         "版本v2更新"},
        {"punctuation after a Chinese character is Chinese; a version number keeps its point",
         {line({word("吗?", 0, 60), word("我们", 62, 80), word("3.11", 144, 60), word("版,", 206, 50)})},
         "吗？我们3.11版，"},
        {"lines in the engine's order, one per line",
         {line({word("设置", 0, 80)}), line({word("关于", 0, 80, 90, 50), word("本机", 82, 80, 90, 50)})},
         "设置\n关于本机"},
        {"code keeps its indentation in characters of its own width",
         {line({word("def", 0, 60), word("f(x):", 80, 100)}),
          line({word("return", 80, 120, 90, 50), word("x", 220, 20, 90, 50)}),
          line({word("#", 0, 20, 90, 100)})},
         "def f(x):\n    return x\n#"},
        {"a Chinese line further right (a chat's other side) is not indented",
         {line({word("Sounds", 0, 120), word("good", 130, 80)}),
          line({word("好的，", 300, 120, 90, 50), word("马上", 420, 80, 90, 50),
                word("demo", 512, 80, 90, 50)})},
         "Sounds good\n好的，马上 demo"},
        {"a word far wider than its letters is shapes, not text",
         {line({word("oF", 0, 500, 63)}), line({word("OK", 0, 60, 90, 50)})},
         "OK"},
        {"a line of doubtful words is texture, dropped; a doubtful word among sure ones stays",
         {line({word("a", 0, 20, 10), word("矿", 30, 40, 0), word("Wp", 80, 40, 45)}),
          line({word("路径", 0, 80, 93, 50), word("/home/user", 90, 200, 35, 50),
                word("存在", 300, 80, 93, 50)})},
         "路径 /home/user 存在"},
        {"nothing at all", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ocr::layOut(c.lines), c.expected) << c.what;
}

QImage textImage(QColor ground, QColor ink, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.fillRect(QRect(10, 10, 6, 20), ink); // a stroke
    return image;
}

TEST(RecognitionTest, ImagesArePreparedAsDarkTextOnWhiteAtTwoPixelsAPoint)
{
    struct Case {
        const char* what;
        QImage image;
        double density;
        QSize size;
    };
    QImage gradient(200, 100, QImage::Format_RGB32);
    {
        QPainter painter(&gradient);
        QLinearGradient g(0, 0, 200, 0);
        g.setColorAt(0, QColor(250, 230, 180));
        g.setColorAt(1, QColor(150, 190, 210));
        painter.fillRect(gradient.rect(), g);
        painter.fillRect(QRect(10, 10, 6, 20), QColor(20, 20, 20));
    }
    const Case cases[] = {
        {"light, 1x: doubled", textImage(Qt::white, QColor(30, 30, 30), 200, 100), 1, {400, 200}},
        {"dark mode, 1x: doubled and inverted",
         textImage(QColor(30, 30, 34), QColor(220, 220, 220), 200, 100),
         1,
         {400, 200}},
        {"light, 2x: as it is", textImage(Qt::white, QColor(30, 30, 30), 200, 100), 2, {200, 100}},
        {"a busy ground, 1x: flattened to white", gradient, 1, {400, 200}},
    };
    for (const Case& c : cases) {
        const QImage grey = Ocr::prepareImage(c.image, c.density);
        ASSERT_EQ(grey.format(), QImage::Format_Grayscale8) << c.what;
        ASSERT_EQ(grey.size(), c.size) << c.what;
        const double k = c.size.width() / 200.0;
        // The stroke dark, the ground next to it and far from it white.
        EXPECT_LT(qGray(grey.pixel(int(13 * k), int(20 * k))), 60) << c.what;
        EXPECT_GT(qGray(grey.pixel(int(40 * k), int(20 * k))), 235) << c.what;
        EXPECT_GT(qGray(grey.pixel(int(190 * k), int(90 * k))), 235) << c.what;
    }
}

TEST(RecognitionTest, OutcomesOfTheReaderPassThrough)
{
    const QImage image = textImage(Qt::white, Qt::black, 50, 40);
    const std::atomic<bool> go{false};
    const std::atomic<bool> stop{true};
    auto script = std::make_shared<Ocr::ScriptedTextReader::Script>();
    Ocr::ScriptedTextReader reader(script);

    script->answer = Ocr::Lines{{line({word("好", 0, 40)})}};
    EXPECT_EQ(Ocr::recognize(reader, image, 1, go), Ocr::Outcome(Ocr::Text{"好"}));
    EXPECT_EQ(script->sizes.back(), QSize(100, 80)) << "the reader reads the prepared image";
    script->answer = Ocr::Failed{"模型坏了"};
    EXPECT_EQ(Ocr::recognize(reader, image, 1, go), Ocr::Outcome(Ocr::Failed{"模型坏了"}));
    EXPECT_EQ(Ocr::recognize(reader, image, 1, stop), Ocr::Outcome(Ocr::Stopped{}));
    EXPECT_EQ(Ocr::recognize(reader, QImage(), 1, go).index(), 2u) << "no image is a failure";
}

TEST(RecognitionTest, BetweenChineseAndLatinTheBlankInThePictureDecidesNotTheEnginesBoxes)
{
    // Ink from 10 to 50 and from `start` to 120 (a 2x picture, read as it is); the engine's
    // boxes overlap, as its boxes of Chinese characters do.
    const auto read = [](int start) {
        QImage image(200, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillRect(QRect(10, 5, 40, 30), Qt::black);
        painter.fillRect(QRect(start, 5, 120 - start, 30), Qt::black);
        painter.end();
        auto script = std::make_shared<Ocr::ScriptedTextReader::Script>();
        script->answer = Ocr::Lines{{line({word("使用", 10, 48), word("Python", 46, 74)})}};
        Ocr::ScriptedTextReader reader(script);
        const std::atomic<bool> go{false};
        return std::get<Ocr::Text>(Ocr::recognize(reader, image, 2, go)).text;
    };
    EXPECT_EQ(read(60), "使用 Python") << "10 blank columns on a 40-pixel line: a typed space";
    EXPECT_EQ(read(52), "使用Python") << "2 blank columns: the letters' own spacing";
}

} // namespace
