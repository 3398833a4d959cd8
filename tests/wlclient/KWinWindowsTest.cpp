// KWinWindows: the script's report taken apart (whole or not at all), and the texts put into the
// scripts, which must stay string literals whatever a caption or a bus name holds.
#include "wlclient/KWinWindows.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using KWinWindows::Window;

TEST(KWinWindowsTest, AReportBecomesTheWindowsInItsOrder)
{
    const auto windows = KWinWindows::parseReport("{a-1}\t42\t0\t10\t20.5\t300\t200\tEditor — notes.txt\n"
                                                  "{b-2}\t7\t1\t-1280\t0\t1280\t32\tpanel\twith\ttabs\n"
                                                  "\n"
                                                  "{c-3}\t0\t0\t0\t0\t0\t0\t");
    ASSERT_TRUE(windows);
    const std::vector<Window> expected{
        {"{a-1}", 42, true, 10, 20.5, 300, 200, "Editor — notes.txt"},
        {"{b-2}", 7, false, -1280, 0, 1280, 32, "panel\twith\ttabs"},
        {"{c-3}", 0, true, 0, 0, 0, 0, ""},
    };
    EXPECT_EQ(*windows, expected);
    EXPECT_EQ(KWinWindows::parseReport(""), std::vector<Window>{});
}

TEST(KWinWindowsTest, AMalformedLineRejectsTheWholeReport)
{
    const std::string good = "{a}\t1\t0\t0\t0\t10\t10\tok\n";
    for (const std::string bad : {
             "\t1\t0\t0\t0\t10\t10\tno id",
             "{a}\tx\t0\t0\t0\t10\t10\tpid not a number",
             "{a}\t1.5\t0\t0\t0\t10\t10\tfractional pid",
             "{a}\t-1\t0\t0\t0\t10\t10\tnegative pid",
             "{a}\t99999999999\t0\t0\t0\t10\t10\tpid too large",
             "{a}\t1\t2\t0\t0\t10\t10\tunknown kind",
             "{a}\t1\t0\tnan\t0\t10\t10\tno number",
             "{a}\t1\t0\t0\t0\t-10\t10\tnegative width",
             "{a}\t1\t0\t0\t0\t10\tinf\tinfinite height",
             "{a}\t1\t0\t0\t0\t10",
         }) {
        EXPECT_FALSE(KWinWindows::parseReport(good + bad)) << bad;
        EXPECT_FALSE(KWinWindows::parseReport(bad + "\n" + good)) << bad;
    }
}

TEST(KWinWindowsTest, TextsBecomeStringLiteralsThatCannotEnd)
{
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"MirrowenShot 钉图", "\"MirrowenShot 钉图\""},
        {":1.42", "\":1.42\""},
        {"a\"b", "\"a\\u0022b\""},
        {"back\\slash", "\"back\\u005cslash\""},
        {"line\nbreak\r\t", "\"line\\u000abreak\\u000d\\u0009\""},
        {"sep\xe2\x80\xa8"
         "and\xe2\x80\xa9",
         "\"sep\\u2028and\\u2029\""},
        {"\");evil();(\"", "\"\\u0022);evil();(\\u0022\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KWinWindows::scriptString(c.text), c.literal) << c.text;
}

TEST(KWinWindowsTest, ScriptsReportToTheGivenNameAndUnloadThemselves)
{
    const std::string list = KWinWindows::listScript(":1.7");
    EXPECT_NE(
        list.find("callDBus(\":1.7\", \"/org/mirrowen/KWinWindows\", \"org.mirrowen.KWinWindows\", 'Report'"),
        std::string::npos);
    EXPECT_NE(list.find("'unloadScript', \"mirrowen-windows\")"), std::string::npos);
    const std::string place = KWinWindows::placeScript(":1.7", {1234, "MirrowenShot 钉图", -40, 30});
    EXPECT_NE(place.find("w.pid != 1234 || w.caption != \"MirrowenShot 钉图\""), std::string::npos);
    EXPECT_NE(place.find("{x: -40, y: 30,"), std::string::npos);
    EXPECT_NE(place.find("'unloadScript', \"mirrowen-pin\")"), std::string::npos);
}

} // namespace
