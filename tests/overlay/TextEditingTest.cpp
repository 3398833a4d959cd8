#include "overlay/TextEditing.h"

#include "annotate/Paint.h"
#include "overlay/CanvasView.h"
#include "overlay/OverlayController.h"
#include "support/Pixels.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>
#include <memory>

namespace {

const Point origin{1000, -200};
const Rect textDisplay{origin.x, origin.y, 400, 300};
/// View x 2 ... 398, y 20 ... 220; the toolbar lies inside it, below view y 128.
const Rect selected{origin.x + 2, origin.y + 20, 396, 200};

/// One 400 x 300 textDisplay whose view is really there, a selection over most of it, and the
/// text tool in blue.
struct TextEditorTest : testing::Test {
    TextEditorTest()
    {
        view->resize(400, 300);
        c.views = {view.get()};
        c.args.out = "/nonexistent-dir/out.png";
        c.selection = selected;
        c.state.tool = ToolKind::text;
        c.state.colorIndex = 4;
        c.refresh();
    }
    ~TextEditorTest() override { c.views.clear(); }

    /// A press with the text tool at a canvas point; the field it opens.
    QLineEdit* open(Point p)
    {
        c.mouseDown(p);
        c.mouseUp(p);
        return c.textEditor.field();
    }

    static void press(QWidget* target, int key, const QString& text = {})
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
    }
    static void type(QWidget* target, const QString& text)
    {
        for (const QChar ch : text)
            press(target, 0, QString(ch));
    }
    static void compose(QWidget* target, const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(target, &event);
    }

    OverlayController c{
        OverlayArgs{},
        std::make_shared<CanvasModel>(
            textDisplay, std::vector<Shot>{{textDisplay, QImage(8, 8, QImage::Format_RGB32), 1}})};
    std::unique_ptr<CanvasView> view = std::make_unique<CanvasView>(&c, origin);
};

const Color blue = ToolState::palette()[4];

TEST_F(TextEditorTest, TheFieldOpensAtThePressInsideTheDisplay)
{
    struct Case {
        const char* name;
        Point press; // view coordinates
        QRect field;
    };
    const Case cases[] = {
        {"4 points above the press", {100, 100}, {100, 96, 240, 34}},
        {"near the right edge: 4 points inside it", {390, 100}, {156, 96, 240, 34}},
        {"just below the selection's top", {100, 21}, {100, 17, 240, 34}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QLineEdit* field = open({origin.x + k.press.x, origin.y + k.press.y});
        ASSERT_TRUE(field);
        EXPECT_EQ(field->geometry(), k.field);
        EXPECT_EQ(field->parentWidget(), view.get());
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->placeholderText(), QString::fromUtf8("输入文字，回车确认"));
        EXPECT_EQ(field->font().pixelSize(), 20);
        EXPECT_TRUE(field->testAttribute(Qt::WA_InputMethodEnabled));
        EXPECT_EQ(c.textOrigin, (Point{origin.x + k.press.x, origin.y + k.press.y}));
        EXPECT_EQ(c.textColor, blue);
        EXPECT_EQ(c.textSize, 20);
        c.textEditor.cancel();
    }
}

TEST(TextEditorAloneTest, FieldFrameKeepsFourPointsInsideTheViewAndTheTopLeftWins)
{
    struct Case {
        Point q;
        double size;
        Rect bounds;
        Rect frame;
    };
    const Case cases[] = {
        {{100, 10}, 20, {0, 0, 400, 300}, {100, 6, 240, 34}},
        {{100, 2}, 20, {0, 0, 400, 300}, {100, 4, 240, 34}},
        {{2, 100}, 20, {0, 0, 400, 300}, {4, 96, 240, 34}},
        {{390, 298}, 20, {0, 0, 400, 300}, {156, 262, 240, 34}},
        {{100, 100}, 8, {0, 0, 400, 300}, {100, 96, 240, 26}}, // never lower than 26
        {{50, 50}, 20, {0, 0, 200, 20}, {4, 4, 240, 34}},      // too small: left and top margins win
    };
    for (const Case& k : cases)
        EXPECT_EQ(TextEditor::fieldFrame(k.q, k.size, k.bounds), k.frame);
}

TEST_F(TextEditorTest, TheFieldIsANearlyOpaqueDarkPanelInTheTextColour)
{
    // A white textDisplay: inside the selection the panel lies over clear white pixels.
    c.model->shots[0].image = Pixels::solid(8, 8, Qt::white);
    QLineEdit* field = open({origin.x + 100, origin.y + 100});
    ASSERT_TRUE(field);
    field->setText(QString::fromUtf8("字"));
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    view->render(&image);

    // Far right inside its edge only the panel shows: white level 0.07 at 0.92 over white.
    const QPoint panel = field->geometry().topLeft() + QPoint(230, 17);
    EXPECT_TRUE(Pixels::near(Pixels::at(image, panel.x(), panel.y()), QColor(37, 37, 37), 3));
    // The text starts at the left, in the chosen colour.
    bool blueInk = false;
    for (int x = field->x(); x < field->x() + 40 && !blueInk; ++x)
        for (int y = field->y(); y < field->y() + field->height() && !blueInk; ++y)
            blueInk = Pixels::close(Pixels::at(image, x, y), Paint::toQt(blue), 40);
    EXPECT_TRUE(blueInk);
}

TEST_F(TextEditorTest, ReturnCommitsTheTextExactlyAsTyped)
{
    const Shape undone = MosaicShape{{1, 1, 1, 1}};
    c.doc.redoStack = {undone};
    const Point at{origin.x + 100, origin.y + 100};
    QLineEdit* field = open(at);
    ASSERT_TRUE(field);
    c.state.colorIndex = 0; // after the press: the text keeps the colour it was opened with

    type(field, "  hello ");
    press(field, Qt::Key_Return);

    EXPECT_FALSE(c.textEditor.isTyping());
    EXPECT_EQ(c.doc.shapes, std::vector<Shape>{(TextShape{at, "  hello ", blue, 20})});
    EXPECT_TRUE(c.doc.redoStack.empty());
    EXPECT_FALSE(c.textOrigin);
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.selection, selected);
}

TEST_F(TextEditorTest, InputMethodTextIsCommittedUnchanged)
{
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        c.doc = Doc{};
        QLineEdit* field = open({origin.x + 100, origin.y + 100});
        ASSERT_TRUE(field);
        compose(field, QString::fromUtf8("你好，"));
        compose(field, QString::fromUtf8("世界 🙂"));
        press(field, key);
        ASSERT_EQ(c.doc.shapes.size(), 1u);
        EXPECT_EQ(std::get<TextShape>(c.doc.shapes[0]).string, "你好，世界 🙂");
    }
}

TEST_F(TextEditorTest, BlankTextIsDroppedWithoutATrace)
{
    const Shape undone = MosaicShape{{1, 1, 1, 1}};
    for (const char* blank : {"", "   ", "\t", "\u3000"}) {
        SCOPED_TRACE(blank);
        c.doc.shapes.clear();
        c.doc.redoStack = {undone};
        QLineEdit* field = open({origin.x + 100, origin.y + 100});
        ASSERT_TRUE(field);
        compose(field, QString::fromUtf8(blank));
        press(field, Qt::Key_Return);
        EXPECT_FALSE(c.textEditor.isTyping());
        EXPECT_TRUE(c.doc.shapes.empty());
        EXPECT_EQ(c.doc.redoStack, std::vector<Shape>{undone}) << "the redo history stays";
    }
}

TEST_F(TextEditorTest, EscapeInTheFieldCancelsAndASecondEscapeReachesTheOverlay)
{
    QLineEdit* field = open({origin.x + 100, origin.y + 100});
    ASSERT_TRUE(field);
    type(field, "draft");
    press(field, Qt::Key_Escape);
    EXPECT_FALSE(c.textEditor.isTyping());
    EXPECT_TRUE(c.doc.shapes.empty());
    EXPECT_FALSE(c.textOrigin);
    EXPECT_FALSE(c.finished);
    EXPECT_TRUE(c.selection);

    EXPECT_TRUE(c.keyDown({KeyCode::escape, 0, "\x1b"}));
    EXPECT_FALSE(c.selection);
    EXPECT_FALSE(c.finished);
}

TEST_F(TextEditorTest, LosingTheFocusCommits)
{
    struct Case {
        Qt::FocusReason reason;
        bool commits;
    };
    for (const Case k : {Case{Qt::TabFocusReason, true}, Case{Qt::ActiveWindowFocusReason, true},
                         Case{Qt::OtherFocusReason, true}, Case{Qt::PopupFocusReason, false}}) {
        SCOPED_TRACE(int(k.reason));
        c.doc = Doc{};
        c.textEditor.cancel();
        QLineEdit* field = open({origin.x + 100, origin.y + 100});
        ASSERT_TRUE(field);
        type(field, "note");
        QFocusEvent out(QEvent::FocusOut, k.reason);
        QApplication::sendEvent(field, &out);
        QApplication::processEvents();
        EXPECT_EQ(c.textEditor.isTyping(), !k.commits);
        EXPECT_EQ(c.doc.shapes.size(), k.commits ? 1u : 0u);
    }
}

TEST_F(TextEditorTest, FocusTakenByAPressCommitsOnceAndThePressDoesNothingElse)
{
    QLineEdit* field = open({origin.x + 100, origin.y + 100});
    ASSERT_TRUE(field);
    type(field, "once");
    // The view takes the focus before it hands the press on, as a real click does.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
    c.mouseDown({origin.x + 200, origin.y + 80});
    EXPECT_EQ(c.drag, DragState{}) << "the press only commits";
    c.mouseUp({origin.x + 200, origin.y + 80});
    QApplication::processEvents();
    EXPECT_EQ(c.doc.shapes.size(), 1u);
    EXPECT_FALSE(c.textEditor.isTyping());
}

TEST_F(TextEditorTest, WhileTypingTheOverlayKeysAreOff)
{
    QLineEdit* field = open({origin.x + 100, origin.y + 100});
    ASSERT_TRUE(field);
    for (const KeyPress& key :
         {KeyPress{0, 0, "r"}, KeyPress{KeyCode::escape, 0, "\x1b"}, KeyPress{KeyCode::returnKey, 0, "\r"},
          KeyPress{KeyCode::backspace, 0, ""}, KeyPress{6, ModifierFlag::command, "z"}})
        EXPECT_FALSE(c.keyDown(key));
    EXPECT_EQ(c.state.tool, ToolKind::text);
    EXPECT_TRUE(c.selection);
    EXPECT_TRUE(c.textEditor.isTyping());
}

TEST_F(TextEditorTest, DoneAndCancelEndTheTypingFirst)
{
    QLineEdit* field = open({origin.x + 100, origin.y + 100});
    ASSERT_TRUE(field);
    field->setText("kept");
    c.finish();
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(c.doc.shapes.size(), 1u);

    field = open({origin.x + 150, origin.y + 60});
    ASSERT_TRUE(field);
    field->setText("dropped");
    c.cancel();
    EXPECT_FALSE(c.finished);
    EXPECT_FALSE(c.textEditor.isTyping());
    EXPECT_EQ(c.doc.shapes.size(), 1u);
}

TEST_F(TextEditorTest, ARightPressWhileTypingKeepsTheField)
{
    const Point at{origin.x + 100, origin.y + 100};
    QLineEdit* field = open(at);
    ASSERT_TRUE(field);
    c.rightClick({origin.x + 300, origin.y + 250});
    EXPECT_FALSE(c.selection);
    ASSERT_TRUE(c.textEditor.isTyping());
    field->setText("later");
    press(field, Qt::Key_Return);
    EXPECT_EQ(c.doc.shapes, std::vector<Shape>{(TextShape{at, "later", blue, 20})});
}

TEST_F(TextEditorTest, OnlyOneFieldAtATime)
{
    QLineEdit* first = open({origin.x + 100, origin.y + 100});
    c.textEditor.begin(*view, {10, 10}, blue, 20);
    EXPECT_EQ(c.textEditor.field(), first);
}

TEST_F(TextEditorTest, NoViewNoField)
{
    c.views.clear();
    EXPECT_FALSE(open({origin.x + 100, origin.y + 100}));
    EXPECT_FALSE(c.textOrigin);
}

TEST(TextEditorAloneTest, TheFieldNeverOutlivesItsEditorOrItsView)
{
    QWidget host;
    host.resize(400, 300);
    int reports = 0;

    // The editor goes first, with a focus loss still queued: nothing is reported.
    QPointer<QLineEdit> field;
    {
        TextEditor editor;
        editor.onCommit = [&](const std::string&) { ++reports; };
        editor.onCancel = [&] { ++reports; };
        editor.begin(host, {10, 10}, Color::white(1), 20);
        field = editor.field();
        field->setText("x");
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &out);
    }
    QApplication::processEvents();
    EXPECT_FALSE(field);
    EXPECT_EQ(reports, 0);

    // The view goes first: the editor is idle afterwards and commits nothing.
    TextEditor editor;
    editor.onCommit = [&](const std::string&) { ++reports; };
    {
        QWidget shortLived;
        shortLived.resize(400, 300);
        editor.begin(shortLived, {10, 10}, Color::white(1), 20);
        editor.field()->setText("y");
    }
    EXPECT_FALSE(editor.isTyping());
    editor.commit();
    EXPECT_EQ(reports, 0);
}

TEST(TextEditorAloneTest, AControllerGoingAwayClosesItsOpenFieldSilently)
{
    QWidget host;
    host.resize(400, 300);
    auto* view = new CanvasView(nullptr, {0, 0}, &host); // owned by host: it outlives the controller
    view->resize(400, 300);
    QPointer<QLineEdit> field;
    {
        auto model = std::make_shared<CanvasModel>(
            Rect{0, 0, 400, 300},
            std::vector<Shot>{{{0, 0, 400, 300}, QImage(8, 8, QImage::Format_RGB32), 1}});
        OverlayController c(OverlayArgs{}, model);
        view->controller = &c;
        c.views = {view};
        c.selection = Rect{0, 0, 400, 300};
        c.state.tool = ToolKind::text;
        c.mouseDown({50, 50});
        field = c.textEditor.field();
        ASSERT_TRUE(field);
        field->setText("z");
        view->controller = nullptr;
    }
    EXPECT_FALSE(field);
    QApplication::processEvents();
}

} // namespace
