#include "annotate/Selection.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>

namespace {

const Rect selection{100, 100, 200, 100};

std::string describe(const Rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

TEST(SelTest, HandlesInHitTestOrder)
{
    const Handle expected[] = {Handle::tl, Handle::t, Handle::tr, Handle::r,
                               Handle::br, Handle::b, Handle::bl, Handle::l};
    ASSERT_EQ(allHandles.size(), std::size(expected));
    for (std::size_t i = 0; i < allHandles.size(); ++i)
        EXPECT_EQ(allHandles[i], expected[i]);
}

TEST(SelTest, HandlePointsLieOnTheNormalisedRectangle)
{
    struct Case {
        Handle handle;
        Point point;
    };
    const Case cases[] = {
        {Handle::tl, {100, 100}}, {Handle::t, {200, 100}}, {Handle::tr, {300, 100}}, {Handle::r, {300, 150}},
        {Handle::br, {300, 200}}, {Handle::b, {200, 200}}, {Handle::bl, {100, 200}}, {Handle::l, {100, 150}},
    };
    const Rect flipped{300, 200, -200, -100}; // the same area, given from its far corner
    for (const auto& c : cases) {
        EXPECT_EQ(Sel::handlePoint(c.handle, selection), c.point) << static_cast<int>(c.handle);
        EXPECT_EQ(Sel::handlePoint(c.handle, flipped), c.point) << static_cast<int>(c.handle);
    }
}

TEST(SelTest, HitHandle)
{
    struct Case {
        Rect rect;
        Point p;
        std::optional<Handle> hit;
    };
    const Case cases[] = {
        {selection, {106, 106}, Handle::tl},
        {selection, {200, 94}, Handle::t},
        {selection, {306.4, 200}, Handle::br},
        {selection, {306.5, 200}, std::nullopt}, // the box is half-open at its right edge
        {selection, {293.5, 193.5}, Handle::br}, // ... and closed at its left and top edges
        {selection, {293.4, 200}, std::nullopt},
        {selection, {200, 150}, std::nullopt},
        {selection, {300, 150}, Handle::r},
        {selection, {200, 206.4}, Handle::b},
        {selection, {94, 199}, Handle::bl},
        {selection, {100, 150}, Handle::l},
        {selection, {306, 94}, Handle::tr},
        // A selection given from its far corner has the same handles.
        {{300, 200, -200, -100}, {106, 106}, Handle::tl},
        {{300, 200, -200, -100}, {306, 206}, Handle::br},
        // Narrower than a box: the earlier handle wins where boxes overlap.
        {{100, 100, 10, 50}, {105, 100}, Handle::tl},
        {{100, 100, 10, 50}, {110, 100}, Handle::t},
        {{100, 100, 10, 50}, {111, 100}, Handle::t},
        {{100, 100, 10, 50}, {116, 100}, Handle::tr},
        {{100, 100, 10, 50}, {112, 125}, Handle::r},
        // A point selection: every box is the same, tl wins.
        {{50, 50, 0, 0}, {50, 50}, Handle::tl},
        {{50, 50, 0, 0}, {56.4, 56.4}, Handle::tl},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sel::hitHandle(c.p, c.rect), c.hit)
            << describe(c.rect) << " at (" << c.p.x << ", " << c.p.y << ")";
}

TEST(SelTest, ResizeMovesOnlyTheEdgesOfTheHandle)
{
    struct Case {
        Handle handle;
        Point to;
        Rect expected;
    };
    const Case cases[] = {
        {Handle::tl, {90, 80}, {90, 80, 210, 120}},
        {Handle::t, {999, 150}, {100, 150, 200, 50}}, // x of the point is ignored
        {Handle::tr, {350, 120}, {100, 120, 250, 80}},
        {Handle::r, {250, -40}, {100, 100, 150, 100}},
        {Handle::br, {400, 300}, {100, 100, 300, 200}},
        {Handle::b, {-7, 130}, {100, 100, 200, 30}},
        {Handle::bl, {150, 210}, {150, 100, 150, 110}},
        {Handle::l, {120, 999}, {120, 100, 180, 100}},
        // Past the opposite edge the rectangle flips instead of getting a negative size.
        {Handle::br, {50, 50}, {50, 50, 50, 50}},
        {Handle::tl, {350, 260}, {300, 200, 50, 60}},
        {Handle::t, {0, 230}, {100, 200, 200, 30}},
        {Handle::r, {40, 0}, {40, 100, 60, 100}},
        // No minimum size.
        {Handle::l, {300, 0}, {300, 100, 0, 100}},
        {Handle::b, {0, 100}, {100, 100, 200, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sel::resize(selection, c.handle, c.to), c.expected)
            << static_cast<int>(c.handle) << " to (" << c.to.x << ", " << c.to.y << ") gave "
            << describe(Sel::resize(selection, c.handle, c.to));
}

TEST(SelTest, ResizeReadsABaseWithNegativeSizeAsItsNormalisedForm)
{
    const Rect flipped{300, 200, -200, -100};
    for (Handle h : allHandles) {
        const Point to{137, 171};
        EXPECT_EQ(Sel::resize(flipped, h, to), Sel::resize(selection, h, to)) << static_cast<int>(h);
    }
}

TEST(SelTest, ClampKeepsTheSizeAndMovesInside)
{
    const Rect display{0, 0, 1440, 900};
    struct Case {
        Rect rect;
        Rect bounds;
        Rect expected;
    };
    const Case cases[] = {
        {{-20, 10, 100, 50}, display, {0, 10, 100, 50}},
        {{1400, 880, 100, 50}, display, {1340, 850, 100, 50}},
        {{100, 100, 200, 100}, display, {100, 100, 200, 100}},
        {{1340, 850, 100, 50}, display, {1340, 850, 100, 50}}, // touching the far edges is inside
        // Larger than the bounds: aligned with the left or top edge, sticking out at the other.
        {{10, 10, 2000, 50}, display, {0, 10, 2000, 50}},
        {{-300, 10, 2000, 50}, display, {0, 10, 2000, 50}},
        {{10, 500, 50, 1000}, display, {10, 0, 50, 1000}},
        // Bounds away from the origin, as a canvas with displays left of and above the main one.
        {{-2000, -500, 300, 200}, {-1920, -120, 3360, 1200}, {-1920, -120, 300, 200}},
        {{1500, 1200, 300, 200}, {-1920, -120, 3360, 1200}, {1140, 880, 300, 200}},
        // A rectangle given from its far corner stays where it is.
        {{300, 200, -200, -100}, display, {100, 100, 200, 100}},
        {{1500, 950, -100, -50}, display, {1340, 850, 100, 50}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sel::clamp(c.rect, c.bounds), c.expected)
            << describe(c.rect) << " into " << describe(c.bounds) << " gave "
            << describe(Sel::clamp(c.rect, c.bounds));
}

} // namespace
