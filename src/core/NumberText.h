// NumberText: how numbers are written into text and rounded to whole pixels.
#pragma once

#include "core/Geometry.h"

#include <string>

namespace NumberText {

/// Shortest decimal that reads back as the same double, with at least one digit after
/// the point: 100.0, 37.5, -0.25, 1.0e+20; "inf", "-inf", "nan" for the non-finite.
std::string shortest(double value);

/// "(x, y, width, height)", each number written as by shortest.
std::string shortest(const Rect& rect);

/// The value truncated toward zero, in plain decimal ("-3" for -3.9, "0" for -0.5).
/// Non-finite values are written "inf", "-inf", "nan"; huge ones in full.
std::string truncated(double value);

/// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
double roundHalfAway(double value);

} // namespace NumberText
