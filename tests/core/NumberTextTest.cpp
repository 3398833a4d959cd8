#include "core/NumberText.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(NumberTextTest, ShortestFormReadsBackWithADigitAfterThePoint)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {100, "100.0"},
        {37.5, "37.5"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {-1440, "-1440.0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {1e-5, "1.0e-05"},
        {1.5e20, "1.5e+20"},
        {123456789012345.0, "123456789012345.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::shortest(c.value), c.text);
}

TEST(NumberTextTest, ShortestFormRoundTripsThroughStrtod)
{
    const double values[] = {0.1 + 0.2, 2.0 / 3, 1e300,  5e-324, 1.7976931348623157e308,
                             -12.25,    1e16,    9.99e15};
    for (double v : values) {
        const std::string text = NumberText::shortest(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
}

TEST(NumberTextTest, TruncationTowardZero)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.5, "12"},
        {-0.5, "0"},
        {-3.9, "-3"},
        {3.9, "3"},
        {-1440, "-1440"},
        {0, "0"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::truncated(c.value), c.text);
}

TEST(NumberTextTest, RoundingTakesHalvesAwayFromZero)
{
    struct Case {
        double value, rounded;
    };
    const Case cases[] = {{2.5, 3},  {-2.5, -3},     {0.5, 1},    {-0.5, -1},
                          {1.49, 1}, {2880.5, 2881}, {-0.4, -0.0}};
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::roundHalfAway(c.value), c.rounded) << c.value;
}

} // namespace
