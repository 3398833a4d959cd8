#include "overlay/OverlayController.h"
#include "support/Pixels.h"
#include "support/ScriptedOverlayPlatform.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <variant>

namespace {

namespace B = ToolbarButtons;

const QColor colourA(200, 40, 40);
const QColor colourB(40, 40, 200);

/// A 200 x 100 display at one pixel per point and, to its right, a 100 x 100 one at two.
std::shared_ptr<CanvasModel> colouredDisplays()
{
    std::vector<Shot> shots{{{0, 0, 200, 100}, Pixels::solid(200, 100, colourA), 1},
                            {{200, 0, 100, 100}, Pixels::solid(200, 200, colourB), 2}};
    return std::make_shared<CanvasModel>(Rect{0, 0, 300, 100}, std::move(shots));
}

KeyPress key(int code, std::string chars, std::uint64_t flags = 0)
{
    return {code, flags, std::move(chars)};
}
KeyPress letter(std::string chars, std::uint64_t flags = 0)
{
    return key(0, std::move(chars), flags);
}

constexpr std::uint64_t command = ModifierFlag::command;
constexpr std::uint64_t shift = ModifierFlag::shift;
constexpr std::uint64_t option = ModifierFlag::option;

struct OverlayCommandsTest : testing::Test {
    OverlayCommandsTest()
    {
        c.platform = &platform;
        c.args.out = dir.filePath("out.png").toStdString();
    }

    std::optional<QImage> written() const
    {
        QFile file(QString::fromStdString(c.args.out));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QImage::fromData(file.readAll(), "PNG");
    }

    QTemporaryDir dir;
    ScriptedOverlayPlatform platform;
    OverlayController c{OverlayArgs{}, colouredDisplays()};
};

// ---- Tools, colours and widths ----

TEST_F(OverlayCommandsTest, KeysChooseToolsAndColoursByTheCharacterTheyType)
{
    struct Case {
        KeyPress key;
        bool handled;
        std::optional<ToolKind> tool; // the new tool; none: unchanged
        std::optional<int> colorIndex;
    };
    const Case cases[] = {
        {letter("v"), true, ToolKind::pointer, {}},
        {letter("r"), true, ToolKind::rect, {}},
        {letter("o"), true, ToolKind::ellipse, {}},
        {letter("a"), true, ToolKind::arrow, {}},
        {letter("b"), true, ToolKind::pen, {}},
        {letter("h"), true, ToolKind::highlighter, {}},
        {letter("t"), true, ToolKind::text, {}},
        {letter("n"), true, ToolKind::number, {}},
        {letter("m"), true, ToolKind::mosaic, {}},
        {letter("R", shift), true, ToolKind::rect, {}},
        {letter("r", option), true, ToolKind::rect, {}},
        {letter("1"), true, {}, 0},
        {letter("8"), true, {}, 7},
        {letter("5", shift), true, {}, 4},
        {letter("9"), false, {}, {}},
        {letter("0"), false, {}, {}},
        {letter("x"), false, {}, {}},
        {letter(""), false, {}, {}},
        {letter("rv"), false, {}, {}},
        {letter("r", command), false, {}, {}},
        {letter("1", command), false, {}, {}},
        {letter("é"), false, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("chars \"" + k.key.charactersIgnoringModifiers + "\" flags " +
                     std::to_string(k.key.modifierFlags));
        const ToolKind before = k.tool == ToolKind::pointer ? ToolKind::rect : ToolKind::pointer;
        c.state.tool = before;
        c.state.colorIndex = 2;
        c.state.widthIndex = 1;
        EXPECT_EQ(c.keyDown(k.key), k.handled);
        EXPECT_EQ(c.state.tool, k.tool.value_or(before));
        EXPECT_EQ(c.state.colorIndex, k.colorIndex.value_or(2));
        EXPECT_EQ(c.state.widthIndex, 1) << "no key changes the width";
        EXPECT_FALSE(c.finished);
    }
    EXPECT_TRUE(platform.pins.empty());
}

TEST_F(OverlayCommandsTest, ToolbarButtonsStoreTheirPayloadUnchanged)
{
    c.handleToolbar(B::Tool{ToolKind::mosaic});
    c.handleToolbar(B::Color{12});
    c.handleToolbar(B::Width{-1});
    EXPECT_EQ(c.state.tool, ToolKind::mosaic);
    EXPECT_EQ(c.state.colorIndex, 12);
    EXPECT_EQ(c.state.widthIndex, -1);
    EXPECT_EQ(c.state.currentColor(), ToolState::palette()[7]);

    c.selection = Rect{10, 10, 50, 50};
    c.handleToolbar(B::Move{});
    EXPECT_TRUE(c.toolbar);
    EXPECT_FALSE(c.finished);
}

// ---- Undo and redo ----

TEST_F(OverlayCommandsTest, UndoAndRedoFromKeysAndButtons)
{
    const Shape s1 = MosaicShape{{1, 1, 1, 1}};
    const Shape s2 = MosaicShape{{2, 2, 2, 2}};
    const Shape s3 = MosaicShape{{3, 3, 3, 3}};
    using Action = std::variant<KeyPress, ToolbarButtonKind>;
    struct Case {
        const char* name;
        Action action;
        bool handled;
        std::vector<Shape> shapes;
        std::vector<Shape> redo;
    };
    const std::vector<Shape> undone{s1};
    const std::vector<Shape> undoneRedo{s3, s2};
    const Case cases[] = {
        {"backspace", key(KeyCode::backspace, ""), true, undone, undoneRedo},
        {"forward delete", key(KeyCode::forwardDelete, ""), true, undone, undoneRedo},
        {"shift backspace", key(KeyCode::backspace, "", shift), true, undone, undoneRedo},
        {"control z", letter("z", command), true, undone, undoneRedo},
        {"control shift z", letter("Z", command | shift), true, {s1, s2, s3}, {}},
        {"z alone", letter("z"), false, {s1, s2}, {s3}},
        {"undo button", ToolbarButtonKind{B::Undo{}}, true, undone, undoneRedo},
        {"redo button", ToolbarButtonKind{B::Redo{}}, true, {s1, s2, s3}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.doc.shapes = {s1, s2};
        c.doc.redoStack = {s3};
        const bool handled = std::visit(
            [&](const auto& action) {
                if constexpr (std::is_same_v<std::decay_t<decltype(action)>, KeyPress>) {
                    return c.keyDown(action);
                } else {
                    c.handleToolbar(action);
                    return true;
                }
            },
            k.action);
        EXPECT_EQ(handled, k.handled);
        EXPECT_EQ(c.doc.shapes, k.shapes);
        EXPECT_EQ(c.doc.redoStack, k.redo);
    }

    c.doc = Doc{};
    EXPECT_TRUE(c.keyDown(key(KeyCode::backspace, "")));
    EXPECT_TRUE(c.doc.shapes.empty());
    EXPECT_TRUE(c.doc.redoStack.empty());
}

// ---- Escape and cancel ----

TEST_F(OverlayCommandsTest, EscapeFirstClearsTheSelectionThenCancels)
{
    c.selection = Rect{10, 10, 100, 50};
    c.pickWindowID = 4;
    c.pickCompletion = QImage(4, 4, QImage::Format_RGB32);
    c.pickCompletionRect = Rect{10, 10, 100, 50};
    c.hint = "钉图没成功：x";
    c.doc.shapes = {MosaicShape{{1, 1, 5, 5}}};
    c.refresh();

    EXPECT_TRUE(c.keyDown(key(KeyCode::escape, "\x1b")));
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.toolbar);
    EXPECT_FALSE(c.pickWindowID);
    EXPECT_FALSE(c.pickCompletion);
    EXPECT_FALSE(c.pickCompletionRect);
    EXPECT_FALSE(c.hint);
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    EXPECT_FALSE(c.finished);

    EXPECT_TRUE(c.keyDown(key(KeyCode::escape, "\x1b")));
    EXPECT_TRUE(c.finished);
    EXPECT_EQ(c.exitCode, 10);
    EXPECT_EQ(platform.hidden, 1);
    EXPECT_EQ(platform.stopped, 1);

    c.handleToolbar(B::Cancel{});
    c.keyDown(key(KeyCode::returnKey, "\r"));
    EXPECT_EQ(c.exitCode, 10) << "the first ending wins";
    EXPECT_EQ(platform.stopped, 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.args.out))) << "an ended capture writes nothing";
}

// ---- Done: writing --out ----

TEST_F(OverlayCommandsTest, DoneWritesTheEffectiveSelectionAsPNG)
{
    using Action = std::variant<KeyPress, ToolbarButtonKind>;
    struct Case {
        const char* name;
        Action action;
        std::optional<Rect> selection;
        Point cursor;
        QSize pixels;
        QColor colour;
    };
    const Case cases[] = {
        {"return on the left display",
         key(KeyCode::returnKey, "\r"),
         Rect{10, 10, 100, 50},
         {0, 0},
         {100, 50},
         colourA},
        {"keypad enter on the right display",
         key(KeyCode::keypadEnter, "\x03"),
         Rect{210, 10, 50, 40},
         {0, 0},
         {100, 80},
         colourB},
        {"done button", ToolbarButtonKind{B::Done{}}, Rect{10, 10, 100, 50}, {0, 0}, {100, 50}, colourA},
        {"no selection: the display under the pointer",
         key(KeyCode::returnKey, "\r"),
         {},
         {250, 50},
         {200, 200},
         colourB},
        {"empty selection counts as none",
         key(KeyCode::returnKey, "\r"),
         Rect{10, 10, 0, 50},
         {50, 50},
         {200, 100},
         colourA},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        c.platform = &platform;
        c.args.out = dir.filePath("done.png").toStdString();
        QFile::remove(QString::fromStdString(c.args.out));
        c.selection = k.selection;
        c.cursor = k.cursor;
        std::visit(
            [&](const auto& action) {
                if constexpr (std::is_same_v<std::decay_t<decltype(action)>, KeyPress>)
                    EXPECT_TRUE(c.keyDown(action));
                else
                    c.handleToolbar(action);
            },
            k.action);

        EXPECT_TRUE(c.finished);
        EXPECT_EQ(c.exitCode, 0);
        EXPECT_EQ(platform.stopped, 1);
        QFile file(QString::fromStdString(c.args.out));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QImage image = QImage::fromData(file.readAll(), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), k.pixels);
        EXPECT_TRUE(Pixels::near(Pixels::at(image, image.width() / 2, image.height() / 2), k.colour));
    }
}

// The file replaces whatever had its name and nothing else is left beside it; the temporary file
// has a short name of its own, so the longest legal name is written like any other.
TEST_F(OverlayCommandsTest, DoneReplacesAnExistingFileAndLeavesNothingElseBehind)
{
    struct Case {
        const char* what;
        QString name;
        bool existing;
    };
    const Case cases[] = {
        {"an existing file", "out.png", true},
        {"the longest legal name", QString(250, QChar('n')) + ".png", false},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString out = folder.filePath(example.name);
        if (example.existing) {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(100000, 'x'));
        }
        OverlayController controller{OverlayArgs{}, colouredDisplays()};
        controller.platform = &platform;
        controller.args.out = out.toStdString();
        controller.selection = Rect{10, 10, 20, 20};
        controller.finish();
        EXPECT_EQ(controller.exitCode, 0);
        EXPECT_EQ(QImage(out, "PNG").size(), QSize(20, 20));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{example.name});
    }
}

TEST_F(OverlayCommandsTest, DoneWithAFailedWriteReportsThePathAndEndsWith30)
{
    struct Case {
        const char* name;
        std::string out;
        std::string error;
    };
    const std::string missing = dir.filePath("missing/out.png").toStdString();
    const std::string directory = dir.filePath("taken").toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    const Case cases[] = {
        {"directory does not exist", missing, "No such file or directory"},
        {"a directory is in the way", directory, "Is a directory"},
        {"no path", "", "No such file or directory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, colouredDisplays());
        c.args.out = k.out;
        c.selection = Rect{10, 10, 20, 20};
        testing::internal::CaptureStderr();
        c.finish();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "MirrowenShot: 写盘失败 " + k.out + ": " + k.error + "\n");
        EXPECT_TRUE(c.finished);
        EXPECT_EQ(c.exitCode, 30);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"taken"})
        << "no temporary file is left behind";
    EXPECT_TRUE(QDir(dir.filePath("taken")).isEmpty());
}

TEST_F(OverlayCommandsTest, DoneWhenTheExportFailsSaysSoAndEndsWith30)
{
    c.selection = Rect{-5000, -5000, 10, 10}; // wholly off the canvas
    testing::internal::CaptureStderr();
    c.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MirrowenShot: 导出图片失败\n");
    EXPECT_EQ(c.exitCode, 30);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.args.out)));
}

// ---- Copy, save and pin through the desktop ----

TEST_F(OverlayCommandsTest, CopyPutsThePNGOnTheClipboardAndEndsWith40)
{
    for (const bool fromKey : {true, false}) {
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        c.platform = &platform;
        c.selection = Rect{210, 10, 50, 40};
        if (fromKey)
            EXPECT_TRUE(c.keyDown(letter("c", command)));
        else
            c.handleToolbar(B::Copy{});
        ASSERT_EQ(platform.copies.size(), 1u);
        EXPECT_EQ(QImage::fromData(platform.copies[0], "PNG").size(), QSize(100, 80));
        EXPECT_EQ(c.exitCode, 40);
        EXPECT_EQ(platform.hidden, 1);
        EXPECT_EQ(platform.stopped, 1);
    }
}

TEST_F(OverlayCommandsTest, CopyThatCannotHappenEndsWith30)
{
    struct Case {
        const char* name;
        Rect selection;
        bool clipboardTakesIt;
        bool hasDesktop;
        std::size_t copies;
    };
    const Case cases[] = {
        {"export gives nothing: clipboard untouched", {-5000, -5000, 10, 10}, true, true, 0},
        {"clipboard refuses the data", {10, 10, 20, 20}, false, true, 1},
        {"no desktop", {10, 10, 20, 20}, true, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        platform.copySucceeds = k.clipboardTakesIt;
        if (k.hasDesktop)
            c.platform = &platform;
        c.selection = k.selection;
        testing::internal::CaptureStderr();
        c.keyDown(letter("c", command));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(platform.copies.size(), k.copies);
        EXPECT_EQ(c.exitCode, 30);
        EXPECT_TRUE(c.finished);
    }
}

TEST_F(OverlayCommandsTest, SaveHidesTheOverlayAndEndsWith40OnceAFileWasWritten)
{
    c.selection = Rect{10, 10, 100, 50};
    const std::time_t before = std::time(nullptr);
    EXPECT_TRUE(c.keyDown(letter("s", command)));
    ASSERT_EQ(platform.saves.size(), 1u);
    EXPECT_EQ(QImage::fromData(platform.saves[0], "PNG").size(), QSize(100, 50));
    EXPECT_EQ(platform.hidden, 2) << "once for the dialog, once by the ending";
    EXPECT_EQ(c.exitCode, 40);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(c.args.out)));

    const QString name = QString::fromStdString(platform.suggestedNames[0]);
    const QRegularExpressionMatch match =
        QRegularExpression("^Mirrowen-截图-(\\d{8}-\\d{6})\\.png$").match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    // The stamp is local time, taken during the call.
    std::tm local{};
    localtime_r(&before, &local);
    char earliest[32];
    std::strftime(earliest, sizeof earliest, "%Y%m%d-%H%M%S", &local);
    EXPECT_GE(match.captured(1).toStdString(), std::string(earliest));
}

TEST_F(OverlayCommandsTest, SaveCancelledBringsTheOverlayBackUnchanged)
{
    platform.saveWritesFile = false;
    c.selection = Rect{10, 10, 100, 50};
    c.doc.shapes = {MosaicShape{{20, 20, 10, 10}}};
    c.state.tool = ToolKind::arrow;
    c.handleToolbar(B::Save{});
    EXPECT_EQ(platform.saves.size(), 1u);
    EXPECT_EQ(platform.hidden, 1);
    EXPECT_EQ(platform.shown, 1);
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.selection, (Rect{10, 10, 100, 50}));
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    EXPECT_EQ(c.state.tool, ToolKind::arrow);
    EXPECT_TRUE(c.toolbar);

    platform.saveWritesFile = true;
    c.handleToolbar(B::Save{});
    EXPECT_EQ(c.exitCode, 40);
}

TEST_F(OverlayCommandsTest, MonitorsThatChangeEndTheCaptureOnceTheSaveDialogHasClosed)
{
    struct Case {
        const char* name;
        bool duringDialog;
        bool dialogWritesFile;
        int exitCode;
        int shownAgain;
    };
    const Case cases[] = {
        {"outside the dialog: cancelled at once", false, true, 10, 0},
        {"during the dialog, which wrote the file: the save stands", true, true, 40, 0},
        {"during the dialog, which was cancelled: cancelled, the overlay not shown again", true, false, 10,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        c.platform = &platform;
        c.selection = Rect{10, 10, 100, 50};
        platform.saveWritesFile = k.dialogWritesFile;
        if (k.duringDialog) {
            platform.whileSaving = [&] {
                c.monitorsChanged();
                EXPECT_FALSE(c.finished) << "the dialog's own loop still runs";
            };
            c.saveOut();
        } else {
            c.monitorsChanged();
        }
        EXPECT_TRUE(c.finished);
        EXPECT_EQ(c.exitCode, k.exitCode);
        EXPECT_EQ(platform.shown, k.shownAgain);
    }
}

TEST_F(OverlayCommandsTest, SaveWhenTheExportFailsEndsWith30WithoutADialog)
{
    c.selection = Rect{-5000, -5000, 10, 10};
    c.saveOut();
    EXPECT_TRUE(platform.saves.empty());
    EXPECT_EQ(platform.hidden, 1); // by the ending only
    EXPECT_EQ(c.exitCode, 30);
}

TEST_F(OverlayCommandsTest, PinOpensAtTheSelectionWithTheScaleUnderItsCentre)
{
    struct Case {
        const char* name;
        std::optional<Rect> selection;
        Point cursor;
        Point at;
        double scale;
        QSize pixels;
    };
    const Case cases[] = {
        {"selection on the right display", Rect{210, 10, 50, 40}, {0, 0}, {210, 10}, 2, {100, 80}},
        {"selection straddling both, centre on the left",
         Rect{150, 10, 60, 40},
         {0, 0},
         {150, 10},
         1,
         {60, 40}},
        {"no selection: the display under the pointer", {}, {20, 20}, {0, 0}, 1, {200, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        c.platform = &platform;
        c.selection = k.selection;
        c.cursor = k.cursor;
        EXPECT_TRUE(c.keyDown(letter("p")));
        ASSERT_EQ(platform.pins.size(), 1u);
        EXPECT_EQ(platform.pins[0].at, k.at);
        EXPECT_EQ(platform.pins[0].scale, k.scale);
        EXPECT_EQ(QImage::fromData(platform.pins[0].png, "PNG").size(), k.pixels);
        EXPECT_EQ(c.exitCode, 40);
    }
}

TEST_F(OverlayCommandsTest, AFailedPinKeepsTheOverlayOpenWithAHint)
{
    platform.pinFailure = "无法启动钉图进程";
    c.selection = Rect{10, 10, 100, 50};
    c.handleToolbar(B::Pin{});
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.hint, "钉图没成功：无法启动钉图进程");
    EXPECT_EQ(platform.stopped, 0);

    c.keyDown(letter("c", command)); // another action still works
    EXPECT_EQ(c.exitCode, 40);
    EXPECT_EQ(platform.copies.size(), 1u);

    OverlayController alone(OverlayArgs{}, colouredDisplays());
    alone.selection = Rect{10, 10, 100, 50};
    alone.pinOut();
    EXPECT_FALSE(alone.finished) << "without a desktop the pin fails like one that cannot start";
    ASSERT_TRUE(alone.hint);
    EXPECT_EQ(alone.hint->rfind("钉图没成功：", 0), 0u);
}

TEST_F(OverlayCommandsTest, PinWhenTheExportFailsEndsWith30)
{
    c.selection = Rect{-5000, -5000, 10, 10};
    c.pinOut();
    EXPECT_TRUE(platform.pins.empty());
    EXPECT_EQ(c.exitCode, 30);
}

} // namespace

// ---- What the caller is told ----

// mirrowen-capture learns through --report which good ending a capture took; a capture that did
// not end well, or is still open, reports nothing.
TEST(OverlayReportTest, EachGoodEndingIsReportedAndNoOtherIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = dir.filePath("out.png").toStdString();
    const std::string numbered = dir.filePath("out-2.png").toStdString();
    struct Case {
        const char* name;
        std::function<void(OverlayController&, ScriptedOverlayPlatform&)> end;
        std::optional<std::string> report;
    };
    const Case cases[] = {
        {"done", [](OverlayController& c, ScriptedOverlayPlatform&) { c.handleToolbar(B::Done{}); },
         "saved\t" + out + "\n"},
        {"done beside a taken name",
         [&](OverlayController& c, ScriptedOverlayPlatform&) {
             QFile(QString::fromStdString(out)).open(QIODevice::WriteOnly);
             c.args.noReplace = true;
             c.handleToolbar(B::Done{});
         },
         "saved\t" + numbered + "\n"},
        {"copy", [](OverlayController& c, ScriptedOverlayPlatform&) { c.handleToolbar(B::Copy{}); },
         "copied\n"},
        {"save", [](OverlayController& c, ScriptedOverlayPlatform&) { c.handleToolbar(B::Save{}); },
         "saved-as\n"},
        {"pin", [](OverlayController& c, ScriptedOverlayPlatform&) { c.handleToolbar(B::Pin{}); },
         "pinned\n"},
        {"cancel", [](OverlayController& c, ScriptedOverlayPlatform&) { c.handleToolbar(B::Cancel{}); },
         std::nullopt},
        {"a copy that cannot happen",
         [](OverlayController& c, ScriptedOverlayPlatform& p) {
             p.copySucceeds = false;
             c.handleToolbar(B::Copy{});
         },
         std::nullopt},
        {"a save dialog cancelled",
         [](OverlayController& c, ScriptedOverlayPlatform& p) {
             p.saveWritesFile = false;
             c.handleToolbar(B::Save{});
         },
         std::nullopt},
        {"a failed pin",
         [](OverlayController& c, ScriptedOverlayPlatform& p) {
             p.pinFailure = "无法启动钉图进程";
             c.handleToolbar(B::Pin{});
         },
         std::nullopt},
        {"an unwritable file",
         [&](OverlayController& c, ScriptedOverlayPlatform&) {
             c.args.out = dir.filePath("missing/out.png").toStdString();
             c.handleToolbar(B::Done{});
         },
         std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        OverlayController c(OverlayArgs{}, colouredDisplays());
        ScriptedOverlayPlatform platform;
        c.platform = &platform;
        c.args.out = out;
        c.args.report = dir.filePath("ending").toStdString();
        c.selection = Rect{10, 10, 100, 50};
        k.end(c, platform);
        QFile report(dir.filePath("ending"));
        if (!k.report) {
            EXPECT_FALSE(report.exists());
            continue;
        }
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        EXPECT_EQ(report.readAll().toStdString(), *k.report);
        EXPECT_TRUE(c.finished);
    }
}
