#include "annotate/CanvasModel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/// A shot whose image is a single row `pixelWidth` wide: only the width sets the scale.
Shot shotOf(Rect rect, int pixelWidth)
{
    return Shot::fromImage(rect, QImage(pixelWidth, 1, QImage::Format_RGB32));
}

// Side by side: a 1× display and a 2× display to its right, taller than the first.
CanvasModel sideBySide()
{
    return CanvasModel({0, 0, 1824, 768}, {shotOf({0, 0, 800, 600}, 800), shotOf({800, 0, 1024, 768}, 2048)});
}

TEST(CanvasModelTest, ShotContainingAPoint)
{
    const CanvasModel model = sideBySide();
    struct Case {
        std::string name;
        Point p;
        int expected; // index into model.shots
    };
    const Case cases[] = {
        {"left display's origin", {0, 0}, 0},
        {"just left of the shared edge", {799, 10}, 0},
        {"on the shared edge: the right display", {800, 10}, 1},
        {"right display's last pixel", {1823.9, 767.9}, 1},
        {"below the shorter left display", {10, 700}, 0},
        {"left of every display: the first", {-50, -50}, 0},
        {"past the right edge: the first", {1824, 10}, 0},
        {"below the taller display: the first", {900, 768}, 0},
    };
    for (const Case& c : cases) {
        const Shot* s = model.shot(c.p);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s, &model.shots[c.expected]) << c.name;
        EXPECT_EQ(model.scale(c.p), c.expected == 0 ? 1 : 2) << c.name;
    }
}

TEST(CanvasModelTest, MirroredDisplaysAnswerWithTheFirstListed)
{
    const Rect same{0, 0, 1440, 900};
    const CanvasModel model(same, {shotOf(same, 2880), shotOf(same, 1440)});
    for (const Point p : {Point{0, 0}, Point{720, 450}, Point{1439, 899}, Point{-5, 2000}}) {
        EXPECT_EQ(model.shot(p), &model.shots[0]) << p.x << "," << p.y;
        EXPECT_EQ(model.scale(p), 2) << p.x << "," << p.y;
    }
}

TEST(CanvasModelTest, DisplaysLeftOfAndAboveTheMainOne)
{
    const CanvasModel model({-1920, -1080, 3360, 1980},
                            {shotOf({0, 0, 1440, 900}, 2880), shotOf({-1920, -1080, 1920, 1080}, 1920)});
    EXPECT_EQ(model.shot({-1, -1}), &model.shots[1]);
    EXPECT_EQ(model.shot({-1920, -1080}), &model.shots[1]);
    EXPECT_EQ(model.shot({0, -1}), &model.shots[0]); // off both: the first
    EXPECT_EQ(model.scale({-100, -100}), 1);
}

TEST(CanvasModelTest, WithoutShotsThereIsNoShotAndScaleTwo)
{
    const CanvasModel model({0, 0, 100, 100}, {});
    EXPECT_EQ(model.shot({10, 10}), nullptr);
    EXPECT_EQ(model.scale({10, 10}), 2);
    EXPECT_FALSE(model.pixelatedCache.has_value());
    EXPECT_FALSE(model.pixelatedTried);
}

TEST(CanvasModelTest, ScaleIsPixelWidthOverPointWidthUnrounded)
{
    struct Case {
        Rect rect;
        QSize pixels;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 1440, 900}, {2880, 1800}, 2},
        {{0, 0, 1440, 900}, {1440, 900}, 1},
        {{0, 0, 1440, 900}, {1441, 900}, 1441.0 / 1440.0},
        {{0, 0, 1440, 900}, {2160, 1350}, 1.5},
        // The height is never compared.
        {{0, 0, 1440, 900}, {2880, 7}, 2},
        {{-1920, 0, 1920, 1080}, {3840, 1}, 2},
    };
    for (const Case& c : cases) {
        const Shot s = Shot::fromImage(c.rect, QImage(c.pixels, QImage::Format_RGB32));
        EXPECT_DOUBLE_EQ(s.scale, c.expected) << c.pixels.width() << " on " << c.rect.width;
        EXPECT_EQ(s.rect, c.rect);
        EXPECT_EQ(s.image.size(), c.pixels);
    }
    EXPECT_NE(1441.0 / 1440.0, 1.0);
}

TEST(CanvasModelTest, UnionOfRectangles)
{
    struct Case {
        std::string name;
        std::vector<Rect> rects;
        Rect expected;
    };
    const Case cases[] = {
        {"none", {}, {0, 0, 1, 1}},
        {"one, unchanged", {{10, 20, 30, 40}}, {10, 20, 30, 40}},
        {"one with a negative size stays as given", {{10, 20, -30, -40}}, {10, 20, -30, -40}},
        {"one empty", {{5, 5, 0, 0}}, {5, 5, 0, 0}},
        {"two displays, one raised", {{0, 0, 1440, 900}, {1440, -100, 1920, 1080}}, {0, -100, 3360, 1080}},
        {"three, left of the main one",
         {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}, {1440, 0, 800, 600}},
         {-1920, 0, 4160, 1080}},
        {"negative sizes are normalised when folded", {{10, 10, -10, -10}, {20, 20, 5, 5}}, {0, 0, 25, 25}},
        {"mirrored", {{0, 0, 800, 600}, {0, 0, 800, 600}}, {0, 0, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanvasModel::unionOf(c.rects), c.expected) << c.name;
}

} // namespace
