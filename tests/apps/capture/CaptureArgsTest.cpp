#include "apps/capture/CaptureArgs.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(CaptureArgsTest, DelayTakesPlainSecondsFromZeroToSixty)
{
    struct Case {
        std::vector<std::string> arguments;
        double delay;
    };
    const Case accepted[] = {
        {{}, 0},
        {{"--delay", "0"}, 0},
        {{"--delay=2"}, 2},
        {{"--delay", "2.5"}, 2.5},
        {{"--delay", "60"}, 60},
        {{"--delay", "060.0"}, 60},
        {{"--delay", "3", "--delay", "1"}, 1},
    };
    for (const Case& c : accepted) {
        const CaptureArgsResult result = CaptureArgs::parse(c.arguments);
        const auto* run = std::get_if<CaptureArgs::Run>(&result);
        ASSERT_NE(run, nullptr) << testing::PrintToString(c.arguments);
        EXPECT_EQ(run->options.delay, c.delay) << testing::PrintToString(c.arguments);
    }
    const std::vector<std::string> refused[] = {
        {"--delay"},        {"--delay="},       {"--delay", "60.5"},  {"--delay", "61"},   {"--delay", "-1"},
        {"--delay", "1e1"}, {"--delay", "inf"}, {"--delay", "nan"},   {"--delay", " 2"},   {"--delay", "2s"},
        {"--delay", ".5"},  {"--delay", "5."},  {"--delay", "1.2.3"}, {"--delay", "0x10"}, {"--delay", "2,5"},
    };
    for (const auto& arguments : refused) {
        const CaptureArgsResult result = CaptureArgs::parse(arguments);
        const auto* error = std::get_if<CaptureArgs::Error>(&result);
        ASSERT_NE(error, nullptr) << testing::PrintToString(arguments);
        EXPECT_EQ(error->message, "--delay 要 0 到 60 之间的秒数，收到: " +
                                      (arguments.size() > 1 ? arguments[1] : std::string()))
            << testing::PrintToString(arguments);
    }
}

TEST(CaptureArgsTest, PinClipboardIsAFlagWithoutAValue)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--pin-clipboard"}, {"--delay", "1", "--pin-clipboard"}}) {
        const CaptureArgsResult result = CaptureArgs::parse(arguments);
        const auto* run = std::get_if<CaptureArgs::Run>(&result);
        ASSERT_NE(run, nullptr) << testing::PrintToString(arguments);
        EXPECT_TRUE(run->options.pinClipboard);
    }
    const CaptureArgsResult plain = CaptureArgs::parse({});
    EXPECT_FALSE(std::get<CaptureArgs::Run>(plain).options.pinClipboard);
    const CaptureArgsResult valued = CaptureArgs::parse({"--pin-clipboard=yes"});
    ASSERT_TRUE(std::holds_alternative<CaptureArgs::Error>(valued));
    EXPECT_EQ(std::get<CaptureArgs::Error>(valued).message, "--pin-clipboard 不带值");
}

TEST(CaptureArgsTest, OcrIsASwitchWithoutValue)
{
    const auto options = [](const std::vector<std::string>& arguments) {
        const CaptureArgsResult result = CaptureArgs::parse(arguments);
        const auto* run = std::get_if<CaptureArgs::Run>(&result);
        return run ? std::optional<CaptureOptions>(run->options) : std::nullopt;
    };
    EXPECT_FALSE(options({})->ocr);
    EXPECT_TRUE(options({"--ocr"})->ocr);
    const std::optional<CaptureOptions> both = options({"--ocr", "--mode", "screen", "--delay", "2"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->ocr);
    EXPECT_EQ(both->mode, "screen");
    EXPECT_EQ(both->delay, 2);
    const CaptureArgsResult valued = CaptureArgs::parse({"--ocr=yes"});
    ASSERT_TRUE(std::holds_alternative<CaptureArgs::Error>(valued));
    EXPECT_EQ(std::get<CaptureArgs::Error>(valued).message, "--ocr 不带值");
}

} // namespace
