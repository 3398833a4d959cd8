#include "annotate/Types.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace {

constexpr Color paletteRed = Color::rgba(0.98, 0.2, 0.24, 1);
constexpr Color nearBlack = Color::white(0.1, 1);

TEST(ToolKindTest, AllCasesInDeclarationOrderWithTheirNames)
{
    const char* const names[] = {"pointer",     "rect", "ellipse", "arrow", "pen",
                                 "highlighter", "text", "number",  "mosaic"};
    ASSERT_EQ(allToolKinds.size(), std::size(names));
    for (std::size_t i = 0; i < allToolKinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(allToolKinds[i]), i);
        EXPECT_EQ(toolName(allToolKinds[i]), names[i]);
    }
}

TEST(ToolStateTest, DefaultsArePointerRedAndTheMiddleWidth)
{
    const ToolState state;
    EXPECT_EQ(state.tool, ToolKind::pointer);
    EXPECT_EQ(state.currentColor(), paletteRed);
    EXPECT_EQ(state.currentWidth(), 4);
    EXPECT_EQ(state.textSize, 20);
}

TEST(ToolStateTest, ReadersClampAnyStoredIndex)
{
    struct Case {
        int index;
        Color color;
        double width;
    };
    const Case cases[] = {
        {INT_MIN, paletteRed, 2},
        {-3, paletteRed, 2},
        {-1, paletteRed, 2},
        {0, paletteRed, 2},
        {1, Color::rgba(1.0, 0.57, 0.16), 4},
        {2, Color::rgba(0.99, 0.85, 0.2), 8},
        {3, Color::rgba(0.2, 0.78, 0.35), 8},
        {7, nearBlack, 8},
        {8, nearBlack, 8},
        {99, nearBlack, 8},
        {INT_MAX, nearBlack, 8},
    };
    for (const auto& c : cases) {
        ToolState state;
        state.colorIndex = c.index;
        state.widthIndex = c.index;
        EXPECT_EQ(state.currentColor(), c.color) << "index " << c.index;
        EXPECT_EQ(state.currentWidth(), c.width) << "index " << c.index;
    }
}

TEST(ToolStateTest, PaletteAndWidthTables)
{
    const std::array<Color, 8> expected{
        paletteRed,
        Color::rgba(1.0, 0.57, 0.16, 1),
        Color::rgba(0.99, 0.85, 0.2, 1),
        Color::rgba(0.2, 0.78, 0.35, 1),
        Color::rgba(0.16, 0.5, 0.98, 1),
        Color::rgba(0.61, 0.33, 0.94, 1),
        Color::rgba(1, 1, 1, 1),
        Color::rgba(0.1, 0.1, 0.1, 1),
    };
    EXPECT_EQ(ToolState::palette(), expected);
    EXPECT_EQ(ToolState::widths(), (std::array<double, 3>{2, 4, 8}));
    // One shared table for the whole process.
    EXPECT_EQ(&ToolState::palette(), &ToolState::palette());
}

/// A document holding the given markers; markers stand for any shape and show where each one went.
class DocTest : public testing::Test {
protected:
    static Shape marker(std::int64_t index) { return NumberShape{{10.0 * index, 20}, index, paletteRed, 14}; }

    void addMarkers(std::int64_t count)
    {
        for (std::int64_t i = 1; i <= count; ++i)
            doc.add(marker(i));
    }

    Doc doc;
};

TEST_F(DocTest, UndoAndRedoOfNothingChangeNothing)
{
    EXPECT_FALSE(doc.undo());
    EXPECT_FALSE(doc.redo());
    EXPECT_TRUE(doc.shapes.empty());
    EXPECT_TRUE(doc.redoStack.empty());

    addMarkers(1);
    EXPECT_FALSE(doc.redo());
    EXPECT_EQ(doc.shapes, (std::vector<Shape>{marker(1)}));
    EXPECT_TRUE(doc.redoStack.empty());
}

TEST_F(DocTest, UndoAndRedoMoveTheLastShapeBetweenTheLists)
{
    addMarkers(3);
    EXPECT_TRUE(doc.undo());
    EXPECT_TRUE(doc.undo());
    EXPECT_EQ(doc.shapes, (std::vector<Shape>{marker(1)}));
    // The most recently undone is last, and it comes back first.
    EXPECT_EQ(doc.redoStack, (std::vector<Shape>{marker(3), marker(2)}));
    EXPECT_TRUE(doc.redo());
    EXPECT_EQ(doc.shapes, (std::vector<Shape>{marker(1), marker(2)}));
    EXPECT_EQ(doc.redoStack, (std::vector<Shape>{marker(3)}));
}

TEST_F(DocTest, UndoRedoUndoOfOneShapeLeavesItOnTheRedoStack)
{
    addMarkers(2);
    EXPECT_TRUE(doc.undo());
    EXPECT_TRUE(doc.redo());
    EXPECT_TRUE(doc.undo());
    EXPECT_EQ(doc.shapes, (std::vector<Shape>{marker(1)}));
    EXPECT_EQ(doc.redoStack, (std::vector<Shape>{marker(2)}));
}

TEST_F(DocTest, AddingAfterUndoForgetsTheRedoStack)
{
    addMarkers(3);
    EXPECT_TRUE(doc.undo());
    EXPECT_TRUE(doc.undo());
    // The controller's marker counter does not go back on undo, so the next marker shows 4.
    doc.add(marker(4));
    EXPECT_TRUE(doc.redoStack.empty());
    EXPECT_FALSE(doc.redo());
    EXPECT_EQ(doc.shapes, (std::vector<Shape>{marker(1), marker(4)}));
}

TEST_F(DocTest, ShapesKeepEveryFieldThroughUndoAndRedo)
{
    const std::vector<Shape> all{
        RectShape{{1, 2, 3, 4}, paletteRed, 2},
        EllipseShape{{5, 6, 7, 8}, nearBlack, 4},
        ArrowShape{{0, 0}, {-5, 7.5}, paletteRed, 8},
        StrokeShape{{{1, 1}, {2, 3}, {5, 8}}, paletteRed, 4, true},
        TextShape{{3, 4}, "标注 text", paletteRed, 20},
        NumberShape{{9, 9}, 12, paletteRed, 14},
        MosaicShape{{10, 10, 40, 30}},
    };
    for (const Shape& s : all)
        doc.add(s);
    while (doc.undo()) {
    }
    EXPECT_TRUE(doc.shapes.empty());
    while (doc.redo()) {
    }
    EXPECT_EQ(doc.shapes, all);
    EXPECT_TRUE(doc.redoStack.empty());
}

} // namespace
