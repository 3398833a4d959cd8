// OcrBench: text recognition's accuracy over the rendered screen texts of bench/ocr (character
// error rate per category) and its speed on a 600 x 200 selection and a 1920 x 1080 screen, the
// engine's start included, on one core.
#include "BenchSupport.h"
#include "ocr/OcrLanguages.h"
#include "ocr/Recognition.h"
#include "ocr/TesseractReader.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sched.h>
#include <string>
#include <vector>

namespace {

/// The whole process on the first CPU it may use: the targets are for one core.
void pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

/// What a character error counts: blanks are layout, not characters, and a full-width comma
/// is the same character as a half-width one to a reader.
std::u32string normalised(const QString& text)
{
    std::u32string out;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            continue;
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        else if (c == U'。')
            c = U'.';
        else if (c == U'、')
            c = U',';
        else if (c == U'“' || c == U'”')
            c = U'"';
        else if (c == U'‘' || c == U'’')
            c = U'\'';
        out += c;
    }
    return out;
}

std::size_t editDistance(const std::u32string& a, const std::u32string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string recognise(const QImage& image, double density)
{
    Ocr::TesseractReader reader(std::string(Ocr::defaultLanguages));
    const std::atomic<bool> never{false};
    const Ocr::Outcome outcome = Ocr::recognize(reader, image, density, never);
    if (const auto* text = std::get_if<Ocr::Text>(&outcome))
        return text->text;
    return {};
}

struct Errors {
    std::size_t distance = 0;
    std::size_t length = 0;
    double rate() const { return length ? 100.0 * double(distance) / double(length) : 0; }
};

/// Character error rates of every rendered text, by category and over all.
void accuracy()
{
    const QString folder = QStringLiteral(MIRROWEN_OCR_TEXTS_DIR);
    const int rendered =
        std::system(("'" MIRROWEN_OCR_RENDER_SCRIPT "' '" + folder.toStdString() + "'").c_str());
    if (rendered != 0) {
        std::printf("ocr-cer: the screen texts could not be rendered\n");
        return;
    }
    std::map<std::string, Errors> byCategory;
    Errors all;
    std::vector<std::pair<double, std::string>> worst;
    const QStringList images = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& name : images) {
        const QStringList parts = name.split(u'-'); // number, category, size, density, background
        const QImage image(folder + u'/' + name);
        const double density = parts.value(3).startsWith(u'2') ? 2 : 1;
        const QString truth =
            readText(folder + u'/' + QString(name).replace(QStringLiteral(".png"), QStringLiteral(".txt")));
        const std::string read = recognise(image, density);
        const std::u32string expected = normalised(truth);
        const std::size_t distance = editDistance(normalised(QString::fromStdString(read)), expected);
        Errors& category = byCategory[parts.value(1).toStdString()];
        category.distance += distance;
        category.length += expected.size();
        all.distance += distance;
        all.length += expected.size();
        worst.emplace_back(100.0 * double(distance) / double(std::max<std::size_t>(1, expected.size())),
                           name.toStdString());
    }
    std::sort(worst.rbegin(), worst.rend());
    std::string perCategory;
    for (const auto& [name, errors] : byCategory)
        perCategory += " " + name + " " + QString::number(errors.rate(), 'f', 2).toStdString() + " %;";
    std::printf("ocr-cer: %.2f %% (target <= 1.5 %%) %s; %zu rendered screen texts, %zu characters;%s\n",
                all.rate(), all.rate() <= 1.5 ? "ok" : "MISS", std::size_t(images.size()), all.length,
                perCategory.c_str());
    const double chinese = byCategory["chinese"].rate();
    std::printf("ocr-cer-chinese: %.2f %% (target <= 2 %%) %s\n", chinese, chinese <= 2 ? "ok" : "MISS");
    std::string worstFive;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, worst.size()); ++i)
        worstFive +=
            " " + worst[i].second + " " + QString::number(worst[i].first, 'f', 1).toStdString() + " %;";
    std::printf("ocr-cer-worst:%s\n", worstFive.c_str());
}

/// A screen's worth of interface text at 1 x: windows of chat, a document and code on a
/// gradient, the texts of bench/ocr's kinds.
QImage screenWithText(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, width, height);
    wallpaper.setColorAt(0, QColor(40, 70, 120));
    wallpaper.setColorAt(1, QColor(150, 100, 70));
    painter.fillRect(image.rect(), wallpaper);
    const QStringList lines = {
        QStringLiteral("今天晚上一起吃饭吗？我们七点在公司门口见。"),
        QStringLiteral("The quick brown fox jumps over the lazy dog."),
        QStringLiteral("使用 Python 3.11 编写的脚本已经上传到 GitHub。"),
        QStringLiteral("for (int i = 0; i < count; ++i) { total += values[i]; }"),
        QStringLiteral("会议纪要：讨论了下一季度的预算分配，市场部希望增加线上推广的投入。"),
        QStringLiteral("Unable to connect to the server. Check your network settings."),
    };
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    painter.setFont(font);
    const QRect windows[] = {{40, 40, 900, 600}, {700, 300, 1100, 700}};
    int seed = 0;
    for (const QRect& frame : windows) {
        painter.fillRect(frame, QColor(248, 248, 246));
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 30)), QColor(60, 60, 70));
        painter.setPen(QColor(32, 33, 36));
        for (int y = frame.top() + 56; y < frame.bottom() - 10; y += 22)
            painter.drawText(frame.left() + 16, y, lines[seed++ % lines.size()]);
    }
    return image;
}

/// The median time of recognising `image` afresh (engine start included), over `runs`.
double medianSeconds(const QImage& image, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = recognise(image, 1);
        times.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// A 600 x 200 excerpt of a chat at 1 x: three messages of 16-pixel text in their bubbles.
QImage chatSelection()
{
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 245));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(16);
    painter.setFont(font);
    const struct {
        QString text;
        int x;
        QColor bubble;
    } messages[] = {
        {QStringLiteral("今天晚上一起吃饭吗？七点公司门口见。"), 20, QColor(255, 255, 255)},
        {QStringLiteral("好的，我先把 demo 的 bug 修完"), 250, QColor(149, 236, 105)},
        {QStringLiteral("Sounds good, see you at 7."), 20, QColor(255, 255, 255)},
    };
    int y = 14;
    for (const auto& m : messages) {
        const int width = painter.fontMetrics().horizontalAdvance(m.text) + 24;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m.bubble);
        painter.drawRoundedRect(m.x, y, width, 40, 6, 6);
        painter.setPen(QColor(25, 25, 25));
        painter.drawText(QPointF(m.x + 12, y + 26), m.text);
        y += 62;
    }
    return image;
}

void speed()
{
    QImage blank(20, 20, QImage::Format_RGB32);
    blank.fill(Qt::white);
    std::printf(
        "ocr-engine-start: %.0f ms; the engine started and given a blank 20 x 20 image, median of 9\n",
        medianSeconds(blank, 9) * 1000);
    const QImage screen = screenWithText(1920, 1080);
    const QImage chat = chatSelection();
    const QImage dense = screen.copy(60, 80, 600, 200);
    // Kept beside the rendered texts, to look at.
    screen.save(QStringLiteral(MIRROWEN_OCR_TEXTS_DIR "/../ocr-screen.png"));
    chat.save(QStringLiteral(MIRROWEN_OCR_TEXTS_DIR "/../ocr-selection.png"));
    dense.save(QStringLiteral(MIRROWEN_OCR_TEXTS_DIR "/../ocr-selection-dense.png"));
    const double chatSeconds = medianSeconds(chat, 9);
    std::printf(
        "ocr-selection: %.0f ms (target <= 150 ms) %s; 600 x 200 pixels of a chat at 1 x (three messages, "
        "about 60 characters), engine start included, one core, median of 9\n",
        chatSeconds * 1000, chatSeconds <= 0.150 ? "ok" : "MISS");
    const double denseSeconds = medianSeconds(dense, 9);
    std::printf(
        "ocr-selection-dense: %.0f ms (target <= 150 ms) %s; 600 x 200 pixels of a page at 1 x (nine full "
        "lines, about 330 characters), the same way\n",
        denseSeconds * 1000, denseSeconds <= 0.150 ? "ok" : "MISS");
    const double screenSeconds = medianSeconds(screen, 3);
    std::printf(
        "ocr-screen: %.2f s (target <= 1.5 s) %s; a 1920 x 1080 screen at 1 x with two windows full of text "
        "(about 2,200 characters), engine start included, one core, median of 3\n",
        screenSeconds, screenSeconds <= 1.5 ? "ok" : "MISS");
}

} // namespace

/// `bench_Ocr [accuracy|speed]`: one half alone; both without an argument.
int main(int argc, char** argv)
{
    BenchSupport::ensureApplication();
    pinToOneCore();
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "accuracy")
        accuracy();
    if (only.empty() || only == "speed")
        speed();
    return 0;
}
