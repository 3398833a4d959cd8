// SelfCheck: synthetic or loaded shots, the demo annotations, the layout image through the
// real view painting, and the export through the real exporter.
#include "apps/shot/SelfCheck.h"

#include "annotate/Draw2D.h"
#include "annotate/ImageExport.h"
#include "annotate/Paint.h"
#include "apps/shot/Args.h"
#include "apps/shot/Entry.h"
#include "core/NumberText.h"
#include "desktop/WindowServer.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "png/FrozenImage.h"
#include "system/Files.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace SelfCheck {
namespace {

/// Fake windows of the synthetic display, points relative to its top-left corner.
constexpr Rect syntheticWindows[] = {
    {40, 60, 320, 220},
    {400, 120, 380, 260},
    {160, 420, 500, 300},
    {700, 470, 420, 250},
};

void writeOut(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

/// Writes data to path; on failure the system's description of the error.
std::optional<std::string> writeFile(const std::string& path, const QByteArray& data)
{
    // Opening a FIFO for writing waits for a reader, for ever if none comes: without waiting,
    // a FIFO that nobody reads is an error (ENXIO) and one that is read is written as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!Files::writeAll(fd, data)) {
        const std::string error = std::strerror(errno ? errno : EIO);
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<QByteArray> encodePNG(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    return data;
}

void fillRoundedRect(QPainter& painter, const Rect& r, double radius, const Color& fill)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Paint::toQt(fill));
    painter.drawRoundedRect(Paint::toQt(r), radius, radius);
}

} // namespace

Rect demoRect(const Rect& canvas)
{
    return {canvas.minX() + 120, canvas.minY() + 90, std::min(canvas.width - 240, 620.0),
            std::min(canvas.height - 200, 420.0)};
}

std::string exportPath(const std::string& layoutPath)
{
    const size_t slash = layoutPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = layoutPath.rfind('.');
    std::string stem = layoutPath;
    if (dot != std::string::npos && dot > nameStart)
        stem.erase(dot);
    return stem + "-export.png";
}

Shot syntheticShot(const Rect& rect, double scale)
{
    const int width = static_cast<int>(rect.width * scale);
    const int height = static_cast<int>(rect.height * scale);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {rect, image, scale};

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(scale, scale);

    QLinearGradient gradient(0, 0, rect.width, rect.height);
    gradient.setColorAt(0, Paint::toQt(Color::rgba(0.09, 0.16, 0.31)));
    gradient.setColorAt(1, Paint::toQt(Color::rgba(0.32, 0.12, 0.34)));
    painter.fillRect(QRectF(0, 0, rect.width, rect.height), gradient);

    for (int k = 0; k < 4; ++k) {
        const Rect& r = syntheticWindows[k];
        painter.setPen(QPen(Paint::toQt(Color::white(0.62, 0.9)), 1));
        painter.setBrush(Paint::toQt(Color::white(0.2 + 0.14 * k, 0.95)));
        painter.drawRoundedRect(Paint::toQt(r), 10, 10);
        fillRoundedRect(painter, {r.minX(), r.minY(), r.width, 26}, 10, Color::white(0.3, 0.95));
        Draw2D::text(painter, "假的窗口 " + std::to_string(k + 1), 13, QFont::Normal,
                     {r.minX() + 10, r.minY() + 6}, Color::white(1));
        for (int i = 0; i < 6; ++i) {
            const double y = r.minY() + 44 + 18 * i;
            if (y > r.maxY() - 10)
                break;
            painter.fillRect(QRectF(r.minX() + 14, y, (0.35 + 0.1 * (i % 4)) * r.width - 28, 6),
                             Paint::toQt(Color::white(0.72, 0.55)));
        }
    }
    painter.end();
    return {rect, image, scale};
}

void seedDemo(Doc& doc, const Rect& r)
{
    const auto& p = ToolState::palette();
    const double m = std::min(r.width, r.height);
    doc.add(RectShape{{r.minX() + 12, r.minY() + 12, 0.26 * m, 0.18 * m}, p[0], 3});
    doc.add(EllipseShape{{r.minX() + 0.42 * r.width, r.minY() + 12, 0.26 * m, 0.18 * m}, p[3], 3});
    doc.add(ArrowShape{{r.minX() + 16, r.minY() + r.height - 40},
                       {r.minX() + 0.4 * m, r.minY() + 0.55 * r.height},
                       p[4],
                       4});
    std::vector<Point> wave;
    for (int i = 0; i < 24; ++i) {
        const double t = i / 23.0;
        wave.push_back(
            {r.minX() + 0.5 * r.width + 0.4 * m * t, r.minY() + 0.62 * r.height + 26 * std::sin(6.28 * t)});
    }
    doc.add(StrokeShape{wave, p[5], 3, false});
    doc.add(StrokeShape{
        {{r.minX() + 20, r.minY() + 0.78 * r.height}, {r.minX() + 0.55 * m, r.minY() + 0.78 * r.height}},
        p[2],
        6,
        true});
    doc.add(TextShape{{r.minX() + 20, r.minY() + 0.86 * r.height}, "这是一行标注文字", p[6], 22});
    doc.add(NumberShape{{r.maxX() - 46, r.minY() + r.height - 46}, 1, p[0], 15});
    doc.add(NumberShape{{r.maxX() - 90, r.minY() + r.height - 46}, 2, p[0], 15});
    doc.add(MosaicShape{{r.maxX() - 0.3 * m, r.maxY() - 0.2 * m, 0.26 * m, 0.15 * m}});
}

namespace {

/// The horizontal blanks a check value may have around its numbers: ASCII space and tab and the
/// Unicode space separators.
size_t blankLength(std::string_view text, bool atEnd)
{
    static constexpr std::string_view blanks[] = {" ",      "\t",     "\u00a0", "\u1680", "\u2000", "\u2001",
                                                  "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                  "\u2008", "\u2009", "\u200a", "\u202f", "\u205f", "\u3000"};
    for (std::string_view blank : blanks)
        if (atEnd ? text.ends_with(blank) : text.starts_with(blank))
            return blank.size();
    return 0;
}

std::string_view trimmed(std::string_view text)
{
    while (const size_t n = blankLength(text, false))
        text.remove_prefix(n);
    while (const size_t n = blankLength(text, true))
        text.remove_suffix(n);
    return text;
}

/// One scripted click at (x, y) and its report line.
void clickPick(OverlayController& controller, double x, double y)
{
    controller.mouseDown({x, y});
    controller.mouseUp({x, y});
    const Rect s = controller.effectiveSelection();
    writeOut("pickcheck point=" + NumberText::truncated(x) + "," + NumberText::truncated(y) +
             " selection=" + NumberText::truncated(s.minX()) + "," + NumberText::truncated(s.minY()) + "," +
             NumberText::truncated(s.width) + "," + NumberText::truncated(s.height) + " windowID=" +
             (controller.pickWindowID ? std::to_string(*controller.pickWindowID) : std::string("nil")) +
             " completion=" + (controller.pickCompletion ? "1" : "0") + "\n");
}

/// One rectangle annotation dragged inside the effective selection, and its report line.
void drawRectOnSelection(OverlayController& controller)
{
    const Rect s = controller.effectiveSelection();
    controller.state.tool = ToolKind::rect;
    const Point a{s.minX() + 40, s.minY() + 40};
    const Point b{s.minX() + 170, s.minY() + 130};
    controller.mouseDown(a);
    controller.mouseDragged(b);
    controller.mouseUp(b);
    writeOut("pickcheck annotation rect=" + NumberText::truncated(a.x) + "," + NumberText::truncated(a.y) +
             " -> " + NumberText::truncated(b.x) + "," + NumberText::truncated(b.y) +
             " shapes=" + std::to_string(controller.doc.shapes.size()) + "\n");
}

} // namespace

std::vector<double> parseNums(const char* name)
{
    const char* value = std::getenv(name);
    return value ? parseNumList(value) : std::vector<double>{};
}

std::vector<double> parseNumList(std::string_view value)
{
    std::vector<double> numbers;
    std::string_view rest = value;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view piece = trimmed(rest.substr(0, comma));
        if (!piece.empty())
            if (const std::optional<double> number = Args::parseNumber(piece))
                numbers.push_back(*number);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return numbers;
}

namespace {

/// Runs the scripted checks the environment asks for; false when it asks for none.
bool runChecks(OverlayController& controller)
{
    const std::vector<double> pick = parseNums("MIRROWEN_PICKCHECK");
    const std::vector<double> drag = parseNums("MIRROWEN_DRAGCHECK");
    if (pick.size() >= 2) {
        clickPick(controller, pick[0], pick[1]);
        if (pick.size() >= 4) {
            KeyPress escape;
            escape.keyCode = KeyCode::escape;
            escape.charactersIgnoringModifiers = std::string(1, '\x1b');
            controller.keyDown(escape);
            writeOut(controller.pickCompletion ? "pickcheck after_esc completion=1\n"
                                               : "pickcheck after_esc completion=0\n");
            clickPick(controller, pick[2], pick[3]);
        }
        drawRectOnSelection(controller);
        return true;
    }
    if (drag.size() >= 4) {
        controller.mouseDown({drag[0], drag[1]});
        controller.mouseDragged({drag[2], drag[3]});
        controller.mouseUp({drag[2], drag[3]});
        const Rect s = controller.effectiveSelection();
        writeOut("dragcheck selection=" + NumberText::shortest(Rect{s.minX(), s.minY(), s.width, s.height}) +
                 " windowID=" +
                 (controller.pickWindowID ? std::to_string(*controller.pickWindowID) : std::string("nil")) +
                 " completion=" + (controller.pickCompletion ? "1" : "0") + "\n");
        drawRectOnSelection(controller);
        return true;
    }
    return false;
}

} // namespace

int run(const OverlayArgs& args, WindowServer* windows)
{
    std::vector<Shot> shots;
    for (const ShotArg& shotArg : args.shots) {
        auto image = FrozenImage::loadFrozenImage(shotArg.path);
        if (!image) {
            shotStderr("自检读不到冻结图 " + shotArg.path);
            return ExitCode::error;
        }
        // Drawing at a place that is not a number has no result; such a shot is refused as
        // the capture refuses it.
        if (!shotArg.rect.isFinite()) {
            shotStderr("冻结图矩形非法：" + NumberText::shortest(shotArg.rect));
            return ExitCode::error;
        }
        const double scale = image->width() / std::max(shotArg.rect.width, 1.0);
        shots.push_back({shotArg.rect, std::move(*image), scale});
    }
    if (shots.empty())
        shots.push_back(syntheticShot({0, 0, 1200, 800}, 2));

    Rect canvas = args.canvas;
    if (!(canvas.width > 0 && canvas.height > 0)) {
        std::vector<Rect> rects;
        for (const Shot& shot : shots)
            rects.push_back(shot.rect);
        canvas = CanvasModel::unionOf(rects);
    }
    if (!canvas.isFinite()) {
        shotStderr("--canvas 需要 x,y,w,h（四个数，单位点）");
        return ExitCode::error;
    }
    auto model = std::make_shared<CanvasModel>(canvas, std::move(shots));
    OverlayController controller(args, model);
    controller.windowServer = windows;

    const Rect demo = demoRect(canvas);
    const bool checked = runChecks(controller);
    if (!checked) {
        controller.selection = demo;
        seedDemo(controller.doc, demo);
        controller.hint = "自检渲染：这只用于看排版，不是真截图";
        controller.cursor = {demo.midX() - 40, demo.midY() - 30};
        controller.refresh();
    }

    const double roundedWidth = NumberText::roundHalfAway(canvas.width);
    const double roundedHeight = NumberText::roundHalfAway(canvas.height);
    // A layout past the limit would take minutes and gigabytes to draw: refused at once, saying so.
    if (roundedWidth > maxLayoutSide || roundedHeight > maxLayoutSide ||
        roundedWidth * roundedHeight > maxLayoutPoints) {
        shotStderr("自检画布太大：" + NumberText::truncated(roundedWidth) + " × " +
                   NumberText::truncated(roundedHeight) + " 点（每边最多 32767 点，共最多 1 亿点）");
        return ExitCode::error;
    }
    // Below a pixel, the layout image cannot be made.
    const bool drawable = roundedWidth >= 1 && roundedHeight >= 1;
    QImage layout;
    if (drawable)
        layout = QImage(static_cast<int>(roundedWidth), static_cast<int>(roundedHeight),
                        QImage::Format_ARGB32_Premultiplied);
    if (layout.isNull()) {
        shotStderr("自检位图创建失败");
        return ExitCode::error;
    }
    {
        QPainter painter(&layout);
        painter.fillRect(layout.rect(), Paint::toQt(Color::white(0.12, 1)));
        for (const Shot& shot : model->shots) {
            painter.save();
            painter.translate(shot.rect.x - canvas.minX(), shot.rect.y - canvas.minY());
            const Rect bounds{0, 0, shot.rect.width, shot.rect.height};
            // Each view is its own window on screen: nothing it draws reaches its neighbours.
            painter.setClipRect(Paint::toQt(bounds));
            CanvasView::draw(painter, controller, shot.rect.origin(), bounds);
            painter.restore();
        }
    }

    const auto png = encodePNG(layout);
    if (!png) {
        shotStderr("自检 PNG 编码失败");
        return ExitCode::error;
    }
    if (const auto error = writeFile(args.selfCheck, *png)) {
        shotStderr("自检写盘失败 " + args.selfCheck + ": " + *error);
        return ExitCode::error;
    }
    writeOut("selfcheck ok: " + args.selfCheck + " " + std::to_string(layout.width()) + "x" +
             std::to_string(layout.height()) + "\n");

    const Rect exportSelection = checked ? controller.effectiveSelection() : demo;
    const auto exported = ImageExport::renderPNG(*model, controller.doc, exportSelection,
                                                 controller.pickCompletion, controller.pickCompletionRect);
    if (!exported) {
        shotStderr("自检导出件渲染失败（ImageExport 回 nil）");
        return ExitCode::done;
    }
    const std::string outPath = exportPath(args.selfCheck);
    if (const auto error = writeFile(outPath, *exported)) {
        shotStderr("自检导出件写盘失败 " + outPath + ": " + *error);
        return ExitCode::done;
    }
    writeOut("selfcheck export ok: " + outPath + " " + std::to_string(exported->size()) + " bytes\n");
    return ExitCode::done;
}

} // namespace SelfCheck
