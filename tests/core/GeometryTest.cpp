#include "core/Geometry.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(RectTest, ContainmentIsHalfOpen)
{
    const Rect r{0, 0, 800, 600};
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0}, true},        {{799.999, 599.999}, true}, {{800, 10}, false},  {{10, 600}, false},
        {{-0.001, 10}, false}, {{400, -1}, false},         {{800, 600}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(RectTest, NegativeSizesReadAsTheirNormalisedForm)
{
    const Rect r{100, 100, -50, -20};
    EXPECT_EQ(r.minX(), 50);
    EXPECT_EQ(r.maxX(), 100);
    EXPECT_EQ(r.minY(), 80);
    EXPECT_EQ(r.maxY(), 100);
    EXPECT_EQ(r.midX(), 75);
    EXPECT_EQ(r.midY(), 90);
    EXPECT_EQ(r.standardized(), (Rect{50, 80, 50, 20}));
    EXPECT_TRUE(r.contains({50, 80}));
    EXPECT_FALSE(r.contains({100, 90}));
    EXPECT_EQ(Rect::fromPoints({10, 40}, {4, 5}), (Rect{4, 5, 6, 35}));
}

TEST(RectTest, EmptyAndNull)
{
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_EQ(Rect::null().minX(), inf);
    EXPECT_FALSE(Rect::null().contains({0, 0}));
    EXPECT_FALSE((Rect{0, 0, 0, 10}).isNull());
    EXPECT_TRUE((Rect{0, 0, 0, 10}).isEmpty());
    EXPECT_FALSE((Rect{0, 0, 0, 10}).contains({0, 5}));
    EXPECT_FALSE((Rect{0, 0, 1, 1}).isEmpty());
}

TEST(RectTest, Union)
{
    struct Case {
        Rect a, b, expected;
    };
    const Case cases[] = {
        {{0, 0, 1440, 900}, {1440, -100, 1920, 1080}, {0, -100, 3360, 1080}},
        {{10, 10, -10, -10}, {20, 20, 5, 5}, {0, 0, 25, 25}},
        {Rect::null(), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 2, -3, 4}, Rect::null(), {-2, 2, 3, 4}},
        // A rectangle without area still counts as a point to cover.
        {{0, 0, 0, 0}, {10, 10, 5, 5}, {0, 0, 15, 15}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.unionWith(c.b), c.expected);
        EXPECT_EQ(c.b.unionWith(c.a), c.expected);
    }
    EXPECT_TRUE(Rect::null().unionWith(Rect::null()).isNull());
}

TEST(RectTest, Intersection)
{
    struct Case {
        Rect a, b, expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {50, 50, 100, 100}, {50, 50, 50, 50}},
        {{0, 0, 100, 100}, {10, 20, 5, 5}, {10, 20, 5, 5}},
        {{100, 100, -100, -100}, {50, 50, 100, 100}, {50, 50, 50, 50}},
        // Touching edges leave a line without area, not nothing.
        {{0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.expected);
        EXPECT_EQ(c.b.intersection(c.a), c.expected);
    }
    EXPECT_TRUE((Rect{0, 0, 10, 10}).intersection({20, 0, 10, 10}).isNull());
    EXPECT_TRUE((Rect{0, 0, 10, 10}).intersection({0, 10.5, 10, 10}).isNull());
    EXPECT_TRUE((Rect{0, 0, 10, 10}).intersection(Rect::null()).isNull());
    EXPECT_FALSE((Rect{0, 0, 10, 10}).intersects({10, 0, 10, 10}));
    EXPECT_TRUE((Rect{0, 0, 10, 10}).intersects({9, 9, 10, 10}));
}

TEST(RectTest, InsetAndOffset)
{
    EXPECT_EQ((Rect{10, 10, 100, 50}).insetBy(5, 10), (Rect{15, 20, 90, 30}));
    EXPECT_EQ((Rect{10, 10, 100, 50}).insetBy(-2, -2), (Rect{8, 8, 104, 54}));
    EXPECT_EQ((Rect{110, 60, -100, -50}).insetBy(5, 5), (Rect{15, 15, 90, 40}));
    EXPECT_EQ((Rect{0, 0, 10, 10}).insetBy(5, 5), (Rect{5, 5, 0, 0}));
    EXPECT_TRUE((Rect{0, 0, 10, 10}).insetBy(6, 0).isNull());
    EXPECT_EQ((Rect{1, 2, 3, 4}).offsetBy(-1, 10), (Rect{0, 12, 3, 4}));
    EXPECT_TRUE(Rect::null().offsetBy(1, 1).isNull());
    EXPECT_TRUE(Rect::null().insetBy(-1, -1).isNull());
}

} // namespace
