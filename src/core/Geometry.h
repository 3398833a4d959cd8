// Geometry: points, sizes and rectangles of the canvas, in double-precision points, y downwards.
// A rectangle may have a negative size (read as its normalised form), contains points
// half-open (its maximum edges outside), and an empty intersection is the null rectangle, not
// one of zero size. Pure values; never converted to Qt types here (that happens at the painter).
#pragma once

#include <cmath>
#include <limits>

struct Point {
    double x = 0;
    double y = 0;

    constexpr Point offsetBy(double dx, double dy) const { return {x + dx, y + dy}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

/// A rectangle that may have a negative size (read as its normalised form) or be
/// the null rectangle, the "no rectangle at all" that an empty intersection gives.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static constexpr Rect null()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    static constexpr Rect fromPoints(Point a, Point b)
    {
        return Rect{a.x, a.y, b.x - a.x, b.y - a.y}.standardized();
    }

    constexpr Point origin() const { return {x, y}; }
    constexpr Size size() const { return {width, height}; }

    constexpr bool isNull() const
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return x == inf || y == inf;
    }
    /// All four numbers finite (the null rectangle is not).
    bool isFinite() const
    {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }
    /// Null, or without area.
    constexpr bool isEmpty() const { return isNull() || width == 0 || height == 0; }

    constexpr double minX() const { return width < 0 ? x + width : x; }
    constexpr double maxX() const { return width < 0 ? x : x + width; }
    constexpr double midX() const { return x + width / 2; }
    constexpr double minY() const { return height < 0 ? y + height : y; }
    constexpr double maxY() const { return height < 0 ? y : y + height; }
    constexpr double midY() const { return y + height / 2; }

    /// Same area with a non-negative width and height.
    constexpr Rect standardized() const
    {
        if (isNull())
            return *this;
        return {minX(), minY(), width < 0 ? -width : width, height < 0 ? -height : height};
    }

    /// Half-open: minX <= x < maxX and minY <= y < maxY.
    constexpr bool contains(Point p) const
    {
        return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    /// Shrinks each side by dx, dy (grows for negative values); null when nothing is left.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    /// Smallest rectangle holding both; the null rectangle is neutral.
    Rect unionWith(const Rect& other) const;
    /// Common area, possibly of zero width or height where edges touch; null when apart.
    Rect intersection(const Rect& other) const;
    /// The rectangles share some area.
    bool intersects(const Rect& other) const { return !intersection(other).isEmpty(); }

    bool operator==(const Rect&) const = default;
};
