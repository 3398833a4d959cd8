#include "apps/shot/Args.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Strings = std::vector<std::string>;

OverlayArgs runArgs(const Strings& arguments)
{
    const ArgsResult result = Args::parse(arguments);
    const auto* run = std::get_if<Args::Run>(&result);
    EXPECT_NE(run, nullptr) << "not a run for " << testing::PrintToString(arguments);
    return run ? run->args : OverlayArgs{};
}

std::string errorOf(const Strings& arguments)
{
    const ArgsResult result = Args::parse(arguments);
    const auto* error = std::get_if<Args::Error>(&result);
    return error ? error->message : "<no error>";
}

const Strings overlay = {"--out",        "/tmp/a.png", "--canvas",
                         "0,0,1440,900", "--shot",     "0,0,1440,900=/tmp/s.png"};

Strings plus(Strings base, const Strings& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(ArgsTest, EveryMessageWordForWord)
{
    struct Case {
        Strings arguments;
        const char* message;
    };
    const Case cases[] = {
        {{}, "缺少 --out"},
        {{"-x"}, "无法识别的参数: -x"},
        {{"out"}, "无法识别的参数: out"},
        {{"-"}, "无法识别的参数: -"},
        {{"--foo=1"}, "无法识别的开关: --foo"},
        {{"--"}, "无法识别的开关: --"},
        {{"--OUT", "x"}, "无法识别的开关: --OUT"},
        {{"--out"}, "--out 缺值"},
        {{"--no-replace=1"}, "--no-replace 不带值"},
        {{"--report"}, "--report 缺值"},
        {{"--pin-clipboard=1"}, "--pin-clipboard 不带值"},
        {{"--pin-clipboard", "--pin-report-fd"}, "--pin-report-fd 需要一个文件描述符号"},
        {{"--pin-clipboard", "--pin-report-fd", "-1"}, "--pin-report-fd 需要一个文件描述符号"},
        {{"--pin-clipboard", "--pin-report-fd", "1.5"}, "--pin-report-fd 需要一个文件描述符号"},
        {{"--report="}, "--report 缺值"},
        {{"--canvas"}, "--canvas 需要 x,y,w,h（四个数，单位点）"},
        {{"--canvas", "0,0,0,900"}, "--canvas 需要 x,y,w,h（四个数，单位点）"},
        {{"--canvas", "0,0,1440"}, "--canvas 需要 x,y,w,h（四个数，单位点）"},
        {{"--canvas="}, "--canvas 需要 x,y,w,h（四个数，单位点）"},
        {{"--shot"}, "--shot 缺值"},
        {{"--shot", "0,0,1440,900"}, "--shot 需要写成 <x,y,w,h>=<png路径>"},
        {{"--shot", "0,0,1440,900="}, "--shot 的矩形或路径不合法: 0,0,1440,900="},
        {{"--shot", "0,0,-1,900=/a.png"}, "--shot 的矩形或路径不合法: 0,0,-1,900=/a.png"},
        {{"--shot=a=b"}, "--shot 的矩形或路径不合法: a=b"},
        {{"--shots-ready-fd"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        // The standard streams are never the capture's signal; a fraction or a name is no descriptor.
        {{"--shots-ready-fd", "2"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        {{"--shots-ready-fd", "3.5"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        {{"--shots-ready-fd", "nan"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        {{"--shots-ready-fd", "1e10"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        {{"--shots-ready-fd=fd"}, "--shots-ready-fd 需要一个 3 以上的文件描述符号"},
        {{"--mode"}, "--mode 缺值"},
        {{"--mode", "Region"}, "--mode 只认 region / window / screen，收到: Region"},
        {{"--mode="}, "--mode 只认 region / window / screen，收到: "},
        {{"--pin"}, "--pin 缺值"},
        {{"--at"}, "--at 需要 x,y"},
        {{"--at", "1,2,3"}, "--at 需要 x,y"},
        {{"--scale"}, "--scale 需要正数"},
        {{"--selfcheck"}, "--selfcheck 缺值"},
        {{"--probe-highlight"}, "--probe-highlight 需要 x,y"},
        {{"--probe-highlight", "1"}, "--probe-highlight 需要 x,y"},
        {{"--canvas", "0,0,10,10", "--shot", "0,0,10,10=/a"}, "缺少 --out"},
        {{"--out=", "--canvas", "0,0,10,10", "--shot", "0,0,10,10=/a"}, "缺少 --out"},
        {{"--out", "/a", "--canvas", "0,0,10,10"}, "缺少 --shot（至少要一块冻结图）"},
        {{"--out", "/a", "--shot", "0,0,10,10=/a"}, "--canvas 宽高必须为正"},
        // --pin= and --selfcheck= select no mode, so the overlay checks apply.
        {{"--pin="}, "缺少 --out"},
        {{"--selfcheck="}, "缺少 --out"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.arguments), c.message) << testing::PrintToString(c.arguments);
}

TEST(ArgsTest, ScaleMustBeAPositiveNumberWithoutTrimming)
{
    const char* refused[] = {"0", "-1", "abc", " 2", "2 ", "", "nan", "-0", "0x0", "1e-400"};
    for (const char* text : refused)
        EXPECT_EQ(errorOf({"--pin", "/p.png", "--scale", text}), "--scale 需要正数") << '"' << text << '"';
    EXPECT_EQ(runArgs({"--pin", "/p.png", "--scale", "1.5"}).pinScale, 1.5);
    EXPECT_EQ(runArgs({"--pin", "/p.png", "--scale=0x1p1"}).pinScale, 2);
}

TEST(ArgsTest, HelpAndItsPrecedence)
{
    const Strings asksForHelp[] = {{"-h"},
                                   {"--help"},
                                   {"--help=yes"},
                                   plus(overlay, {"--help"}),
                                   {"--out", "/a", "-h"},
                                   {"--mode", "region", "--help", "--bogus"}};
    for (const auto& arguments : asksForHelp)
        EXPECT_TRUE(std::holds_alternative<Args::Usage>(Args::parse(arguments)))
            << testing::PrintToString(arguments);
    // An earlier fault wins over a later --help; a value slot swallows "--help" verbatim.
    EXPECT_EQ(errorOf({"--bogus", "--help"}), "无法识别的开关: --bogus");
    EXPECT_EQ(errorOf({"--mode", "--help"}), "--mode 只认 region / window / screen，收到: --help");
    EXPECT_EQ(runArgs({"--out", "--help", "--canvas", "0,0,1,1", "--shot", "0,0,1,1=x"}).out, "--help");
}

TEST(ArgsTest, InlineAndSeparateValuesGiveTheSameRecord)
{
    const OverlayArgs separate = runArgs(overlay);
    const OverlayArgs joined =
        runArgs({"--out=/tmp/a.png", "--canvas=0,0,1440,900", "--shot=0,0,1440,900=/tmp/s.png"});
    EXPECT_EQ(separate, joined);
    EXPECT_EQ(separate.out, "/tmp/a.png");
    EXPECT_EQ(separate.canvas, (Rect{0, 0, 1440, 900}));
    ASSERT_EQ(separate.shots.size(), 1u);
    EXPECT_EQ(separate.shots[0], (ShotArg{{0, 0, 1440, 900}, "/tmp/s.png"}));
    EXPECT_EQ(separate.mode, "region");
    EXPECT_EQ(separate.pinScale, 2);
    EXPECT_FALSE(separate.probeHighlight);
    EXPECT_FALSE(separate.noReplace);

    Strings keeping = overlay;
    keeping.push_back("--no-replace");
    EXPECT_TRUE(runArgs(keeping).noReplace);
    EXPECT_EQ(separate.report, "");
    EXPECT_EQ(runArgs(plus(overlay, {"--report", "/run/r"})).report, "/run/r");
    EXPECT_EQ(runArgs(plus(overlay, {"--report=/run/r"})).report, "/run/r");
    EXPECT_EQ(separate.shotsReadyFd, -1);
    EXPECT_EQ(runArgs(plus(overlay, {"--shots-ready-fd", "3"})).shotsReadyFd, 3);
    EXPECT_EQ(runArgs(plus(overlay, {"--shots-ready-fd=17"})).shotsReadyFd, 17);
}

TEST(ArgsTest, ValuesAreTakenVerbatimAndLaterOptionsOverwrite)
{
    EXPECT_EQ(runArgs(plus(overlay, {"--out", "--canvas"})).out, "--canvas");
    EXPECT_EQ(runArgs(plus(overlay, {"--out", "/b.png", "--mode", "window", "--mode=screen"})).out, "/b.png");
    EXPECT_EQ(runArgs(plus(overlay, {"--mode", "window", "--mode=screen"})).mode, "screen");
    EXPECT_EQ(runArgs(plus(overlay, {"--canvas", "-1440,0,2880,900"})).canvas, (Rect{-1440, 0, 2880, 900}));
    EXPECT_EQ(runArgs(plus(overlay, {"--out", " spaced name.png "})).out, " spaced name.png ");
}

TEST(ArgsTest, ShotsAccumulateInOrderAndSplitAtTheFirstEquals)
{
    const OverlayArgs args =
        runArgs(plus(overlay, {"--shot", "1440,-100,1920,1080=/tmp/s=1.png", "--shot= 0 ,0,10,10= /tmp/x "}));
    ASSERT_EQ(args.shots.size(), 3u);
    EXPECT_EQ(args.shots[0].path, "/tmp/s.png");
    EXPECT_EQ(args.shots[1], (ShotArg{{1440, -100, 1920, 1080}, "/tmp/s=1.png"}));
    EXPECT_EQ(args.shots[2], (ShotArg{{0, 0, 10, 10}, " /tmp/x "}));
}

TEST(ArgsTest, ModesWithoutOverlayChecks)
{
    const OverlayArgs pin = runArgs({"--pin", "/p.png"});
    EXPECT_EQ(pin.pinFile, "/p.png");
    EXPECT_EQ(pin.pinAt, (Point{0, 0}));
    EXPECT_EQ(pin.pinScale, 2);
    EXPECT_EQ(runArgs({"--pin", "/p.png", "--at", "-12.5,300"}).pinAt, (Point{-12.5, 300}));
    EXPECT_EQ(runArgs({"--selfcheck", "out.png"}).selfCheck, "out.png");
    const OverlayArgs clipboard = runArgs({"--pin-clipboard", "--pin-report-fd=0"});
    EXPECT_TRUE(clipboard.pinClipboard);
    EXPECT_EQ(clipboard.pinReportFd, 0);
    EXPECT_EQ(runArgs({"--pin-clipboard"}).pinReportFd, -1);
    EXPECT_EQ(runArgs({"--probe-highlight", "100,200"}).probeHighlight, (Point{100, 200}));
    EXPECT_EQ(runArgs({"--probe-highlight=1e3 , -0.5"}).probeHighlight, (Point{1000, -0.5}));
}

TEST(ArgsTest, RectanglesSkipEmptyPiecesAndTrimSpace)
{
    struct Case {
        const char* text;
        std::optional<Rect> rect;
    };
    const Rect standard{0, 0, 1440, 900};
    const Case cases[] = {
        {"0,0,1440,900", standard},
        {" 0 , 0 , 1440 , 900 ", standard},
        {"\t0,\t0,1440\t,900", standard},
        {",0,,0,1440,900,,", standard},
        {"0\xC2\xA0,\xE3\x80\x80"
         "0,1440,900\xE2\x80\x89",
         standard}, // no-break, ideographic, thin space
        {"-1440,0,2880,900", Rect{-1440, 0, 2880, 900}},
        {"0x10,1e1,+5,.5", Rect{16, 10, 5, 0.5}},
        {"0,0,inf,INFINITY",
         Rect{0, 0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}},
        {"0,0,0,900", std::nullopt},
        {"0,0,1440,-900", std::nullopt},
        {"0,0,nan,900", std::nullopt},
        {"0,0,1440", std::nullopt},
        {"0,0,1440,900,1", std::nullopt},
        {"", std::nullopt},
        {",,,", std::nullopt},
        {"0,0,1440,900px", std::nullopt},
        {"0,0,1440,\n900", std::nullopt}, // line breaks are not trimmed
        {"0,0,1 440,900", std::nullopt},
        {"0;0;1440;900", std::nullopt},
        {"0,0,1440,9\xE2\x80\x89"
         "00",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Args::parseRect(c.text), c.rect) << '"' << c.text << '"';
}

TEST(ArgsTest, PointsHaveNoRangeCheck)
{
    EXPECT_EQ(Args::parsePoint("12.5,-0.5"), (Point{12.5, -0.5}));
    EXPECT_EQ(Args::parsePoint(",100,200,"), (Point{100, 200}));
    EXPECT_EQ(Args::parsePoint("-1e9,0"), (Point{-1e9, 0}));
    EXPECT_FALSE(Args::parsePoint("1"));
    EXPECT_FALSE(Args::parsePoint("1,2,3"));
    EXPECT_FALSE(Args::parsePoint("1,x"));
    const auto withNan = Args::parsePoint("nan,1");
    ASSERT_TRUE(withNan);
    EXPECT_TRUE(std::isnan(withNan->x));
}

TEST(ArgsTest, NumberSyntaxIsStrtodInTheCLocaleWithNothingAround)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"2", 2.0},
        {"-2.5", -2.5},
        {"+.5", 0.5},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {"0x1p-2", 0.25},
        {"0X1A", 26.0},
        {"5.", 5.0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"", std::nullopt},
        {" 2", std::nullopt},
        {"\t2", std::nullopt},
        {"\n2", std::nullopt},
        {"\v2", std::nullopt},
        {"\f2", std::nullopt},
        {"\r2", std::nullopt},
        {"2 ", std::nullopt},
        {"1,5", std::nullopt},
        {"1e", std::nullopt},
        {"0x", std::nullopt},
        {"--1", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"infinite", std::nullopt},
        {"１", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Args::parseNumber(c.text), c.value) << '"' << c.text << '"';

    for (const char* word : {"inf", "-Inf", "INFINITY", "nan", "NaN", "-nan", "nan(123)"})
        EXPECT_TRUE(Args::parseNumber(word).has_value()) << word;
    EXPECT_FALSE(Args::parseNumber(std::string_view("1\0"
                                                    "2",
                                                    3)));
}

TEST(ArgsTest, NumberSyntaxIgnoresTheProcessLocale)
{
    // Qt moves the process to the user's locale; a decimal comma must not creep in.
    // A German locale is compiled into a private directory so the test needs no system set-up.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString compiled = dir.filePath("de_DE.UTF-8");
    ASSERT_EQ(QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", compiled}), 0);
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_EQ(setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1), 0);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5); // the locale really took effect
    EXPECT_EQ(Args::parseNumber("1.5"), 1.5);
    EXPECT_FALSE(Args::parseNumber("1,5"));
    EXPECT_EQ(Args::parseRect("0.5,0,1.5,2"), (Rect{0.5, 0, 1.5, 2}));
    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
}

TEST(ArgsTest, TextRecognitionOptions)
{
    const OverlayArgs ocr = runArgs({"--ocr", "/a.png"});
    EXPECT_EQ(ocr.ocrFile, "/a.png");
    EXPECT_EQ(ocr.ocrDensity, 1);
    EXPECT_EQ(ocr.ocrLanguages, "");
    const OverlayArgs dense = runArgs({"--ocr=/a.png", "--density", "2", "--ocr-languages", "HanT+eng"});
    EXPECT_EQ(dense.ocrDensity, 2);
    EXPECT_EQ(dense.ocrLanguages, "HanT+eng");
    // mirrowen-capture's text capture: an overlay run like any other.
    const OverlayArgs text = runArgs(
        {"--out", "/o.png", "--canvas", "0,0,10,10", "--shot", "0,0,10,10=/s.png", "--finish-with-text"});
    EXPECT_TRUE(text.finishWithText);
    struct Case {
        Strings arguments;
        std::string message;
    };
    const Case refused[] = {
        {{"--ocr"}, "--ocr 缺值"},
        {{"--ocr="}, "--ocr 缺值"},
        {{"--ocr", "/a.png", "--density", "0.1"}, "--density 需要 0.25 到 8 之间的数（每点几个像素）"},
        {{"--ocr", "/a.png", "--density", "nan"}, "--density 需要 0.25 到 8 之间的数（每点几个像素）"},
        {{"--ocr", "/a.png", "--ocr-languages"}, "--ocr-languages 缺值"},
        {{"--finish-with-text=1"}, "--finish-with-text 不带值"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf(c.arguments), c.message) << testing::PrintToString(c.arguments);
}

TEST(ArgsTest, UsageTextByteForByte)
{
    const std::string expected =
        "\xE7\x94\xA8\xE6\xB3\x95:\n" // 用法:
        "  MirrowenShot --out <png> --canvas <x,y,w,h> --shot <x,y,w,h>=<png> "
        "[--shot \xE2\x80\xA6] [--mode region|window|screen]\n"
        "  MirrowenShot --pin <png> --at <x,y> [--scale 2]\n"
        "  MirrowenShot --pin-clipboard\n"
        "  MirrowenShot --selfcheck <png> [--canvas \xE2\x80\xA6 --shot \xE2\x80\xA6]\n"
        "\n"
        "退出码: 0=完成(图已写 --out) 10=用户取消 20=权限不足 30=出错 "
        "40=已在别处办妥(复制/存盘/钉图)\n";
    EXPECT_EQ(std::string(Args::usageText), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7);
}

} // namespace
