#include "overlay/Toolbar.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace B = ToolbarButtons;

const Rect screenArea{0, 0, 1440, 900};

std::string describe(const Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

/// Every button with its rectangle relative to the panel's top-left corner, in model order.
std::vector<ToolbarButton> expectedButtons()
{
    std::vector<ToolbarButton> buttons;
    const double toolX[] = {26, 58, 90, 122, 154, 186, 218, 250, 282};
    const ToolKind tools[] = {ToolKind::pointer, ToolKind::rect,   ToolKind::ellipse,
                              ToolKind::arrow,   ToolKind::pen,    ToolKind::highlighter,
                              ToolKind::text,    ToolKind::number, ToolKind::mosaic};
    for (int i = 0; i < 9; ++i)
        buttons.push_back({B::Tool{tools[i]}, {toolX[i], 10, 28, 28}});
    buttons.push_back({B::LongCapture{}, {314, 10, 28, 28}});
    buttons.push_back({B::Recognize{}, {346, 10, 28, 28}});
    buttons.push_back({B::Undo{}, {382, 10, 28, 28}});
    buttons.push_back({B::Redo{}, {414, 10, 28, 28}});
    const double colorX[] = {26, 48, 70, 92, 114, 136, 158, 180};
    for (int k = 0; k < 8; ++k)
        buttons.push_back({B::Color{k}, {colorX[k], 46, 18, 28}});
    const double widthX[] = {206, 234, 262};
    for (int k = 0; k < 3; ++k)
        buttons.push_back({B::Width{k}, {widthX[k], 46, 24, 28}});
    buttons.push_back({B::Copy{}, {294, 46, 28, 28}});
    buttons.push_back({B::Save{}, {326, 46, 28, 28}});
    buttons.push_back({B::Pin{}, {358, 46, 28, 28}});
    buttons.push_back({B::Cancel{}, {390, 46, 28, 28}});
    buttons.push_back({B::Done{}, {422, 46, 28, 28}});
    buttons.push_back({B::Move{}, {0, 0, 16, 84}});
    return buttons;
}

TEST(ToolbarLayoutTest, ToolOrderIsEveryToolInDeclarationOrder)
{
    EXPECT_EQ(Toolbar::toolOrder, allToolKinds);
}

TEST(ToolbarLayoutTest, EveryButtonSitsAtItsPlaceInThePanel)
{
    const Point origin{100, 200};
    const ToolbarModel model = Toolbar::layout({500, 500, 300, 200}, screenArea, origin);
    EXPECT_EQ(model.frame, (Rect{100, 200, 460, 84}));

    const std::vector<ToolbarButton> expected = expectedButtons();
    ASSERT_EQ(model.buttons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(model.buttons[i].kind, expected[i].kind) << "button " << i + 1;
        EXPECT_EQ(model.buttons[i].rect, expected[i].rect.offsetBy(origin.x, origin.y))
            << "button " << i + 1 << " at " << describe(model.buttons[i].rect);
    }
}

TEST(ToolbarLayoutTest, ButtonsStayInsideThePanelAndNeverOverlap)
{
    const ToolbarModel model = Toolbar::layout({100, 100, 600, 400}, screenArea, std::nullopt);
    ASSERT_FALSE(model.buttons.empty());
    const ToolbarButton& grip = model.buttons.back();
    EXPECT_EQ(grip.kind, ToolbarButtonKind{B::Move{}});
    EXPECT_EQ(grip.rect, (Rect{model.frame.x, model.frame.y, 16, 84}));
    for (std::size_t i = 0; i < model.buttons.size(); ++i) {
        const Rect& a = model.buttons[i].rect;
        EXPECT_EQ(a.intersection(model.frame), a) << "button " << i + 1 << " leaves the panel";
        for (std::size_t j = i + 1; j < model.buttons.size(); ++j)
            EXPECT_FALSE(a.intersects(model.buttons[j].rect)) << "buttons " << i + 1 << " and " << j + 1;
    }
}

TEST(ToolbarLayoutTest, PlacementBesideTheSelection)
{
    struct Case {
        const char* what;
        Rect anchor;
        Rect canvas;
        std::optional<Point> origin;
        Point expected;
    };
    const Case cases[] = {
        {"below, right-aligned", {100, 100, 600, 400}, screenArea, std::nullopt, {240, 508}},
        {"below, from a selection given by its far corner",
         {700, 500, -600, -400},
         screenArea,
         std::nullopt,
         {240, 508}},
        {"below, just enough room", {100, 100, 600, 702}, screenArea, std::nullopt, {240, 810}},
        {"inside, below would come within 6 of the bottom",
         {100, 100, 600, 705},
         screenArea,
         std::nullopt,
         {240, 713}},
        {"inside along the bottom edge", {200, 450, 600, 400}, screenArea, std::nullopt, {340, 758}},
        {"above, the selection too low for inside",
         {200, 790, 600, 60},
         screenArea,
         std::nullopt,
         {340, 698}},
        {"above, inside would come within 6 of the top edge",
         {200, 755, 600, 95},
         screenArea,
         std::nullopt,
         {340, 663}},
        {"inside, selection of the whole screenArea", screenArea, screenArea, std::nullopt, {974, 808}},
        {"pushed right off the left edge", {0, 100, 300, 200}, screenArea, std::nullopt, {6, 308}},
        {"pushed right on a screenArea left of the main one",
         {-1920, 100, 300, 200},
         {-1920, 0, 1920, 1080},
         std::nullopt,
         {-1914, 308}},
        {"above, then pushed down off the top",
         {100, 20, 600, 90},
         {0, 0, 1440, 120},
         std::nullopt,
         {240, 6}},
        {"dragged inside stays", {100, 100, 600, 400}, screenArea, Point{50, 60}, {50, 60}},
        {"dragged beyond the right edge", {100, 100, 600, 400}, screenArea, Point{1400, 300}, {974, 300}},
        {"dragged beyond the bottom edge", {100, 100, 600, 400}, screenArea, Point{300, 880}, {300, 810}},
        {"dragged beyond the top-left corner", {100, 100, 600, 400}, screenArea, Point{-50, -50}, {6, 6}},
        // Too small for the panel: the left and top margins win, it overflows right and bottom.
        {"area narrower and lower than the panel", {0, 0, 400, 60}, {0, 0, 400, 60}, std::nullopt, {6, 6}},
        {"dragged in an area narrower and lower than the panel",
         {10, 10, 100, 40},
         {0, 0, 400, 60},
         Point{200, 30},
         {6, 6}},
        {"dragged in an area narrower than the panel",
         {10, 10, 100, 40},
         {0, 0, 400, 900},
         Point{200, 300},
         {6, 300}},
        {"dragged in an area lower than the panel",
         {10, 10, 100, 40},
         {0, 0, 1440, 60},
         Point{200, 300},
         {200, 6}},
    };
    for (const auto& c : cases) {
        const ToolbarModel model = Toolbar::layout(c.anchor, c.canvas, c.origin);
        ASSERT_EQ(model.buttons.size(), expectedButtons().size()) << c.what;
        EXPECT_EQ(model.frame, (Rect{c.expected.x, c.expected.y, 460, 84}))
            << c.what << ": " << describe(model.frame);
        EXPECT_EQ(model.buttons.back().rect, (Rect{c.expected.x, c.expected.y, 16, 84})) << c.what;
    }
}

} // namespace
