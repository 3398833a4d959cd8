// Color: a calibrated colour as four doubles in 0 ... 1. A value; no Qt here.
#pragma once

struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    /// Calibrated white level w with alpha a.
    static constexpr Color white(double w, double a = 1) { return {w, w, w, a}; }

    constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color&) const = default;
};
