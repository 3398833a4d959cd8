#include "apps/capture/CaptureSettings.h"

#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

CaptureSettings with(const std::function<void(CaptureSettings&)>& change)
{
    CaptureSettings settings;
    change(settings);
    return settings;
}

/// The pieces one after the other.
std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

TEST(CaptureSettingsTest, EveryKeyItsValuesAndAProblemLineForWhatIsUnusable)
{
    const std::string file = "/h/.config/mirrowen/capture.conf";
    // 196 bytes and ".png" is the longest name; %Y%Y grows by four when filled in.
    const std::string longest(196, 'x');
    const std::string longer(197, 'x');
    const std::string growing(192, 'x');
    const auto line = [&](int number, std::string_view text) {
        return joined({file, ":", std::to_string(number), ": ", text});
    };
    struct Case {
        const char* name;
        std::string text;
        CaptureSettings settings;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"an empty file is the defaults", "", {}, {}},
        {"the recognition models as written, with where they were written (checked where they are used)",
         "notify=true\n ocr-languages = HanS+eng \n",
         with([&](CaptureSettings& s) {
             s.ocrLanguages = "HanS+eng";
             s.ocrLanguagesWhere = line(2, "");
         }),
         {}},
        {"comments, blank lines, spaces and CRLF",
         "# mine\n\n  save-folder = /data/shots \r\n\tnotify=false\r\n   # indented comment\n",
         with([](CaptureSettings& s) {
             s.saveFolder = "/data/shots";
             s.notify = false;
         }),
         {}},
        {"every key at once, no final line feed",
         "save-folder=~/Shots\nfile-name=shot-%Y%m%d-%H%M%S\ncopy=true\nnotify=true",
         with([](CaptureSettings& s) {
             s.saveFolder = "/h/Shots";
             s.fileName = "shot-%Y%m%d-%H%M%S.png";
             s.copy = true;
         }),
         {}},
        {"~ alone is the home folder, a present .png in any case is kept",
         "save-folder=~\nfile-name=A %d.PNG\n",
         with([](CaptureSettings& s) {
             s.saveFolder = "/h";
             s.fileName = "A %d.PNG";
         }),
         {}},
        {"a later line overrides an earlier one",
         "copy=true\ncopy=false\nfile-name=a\nfile-name=b\n",
         with([](CaptureSettings& s) { s.fileName = "b.png"; }),
         {}},
        {"\".png\" alone is a hidden name, not the suffix",
         "file-name=.png\n",
         with([](CaptureSettings& s) { s.fileName = ".png.png"; }),
         {}},
        {"unknown key and a line without '='",
         "colour=red\nsave-folder /x\n",
         {},
         {line(1, "不认识的设置 colour，已忽略"), line(2, "不是 key=value 的一行，已忽略")}},
        {"a relative or someone else's folder",
         "save-folder=Pictures\nsave-folder=~bob/x\nsave-folder=\n",
         {},
         {line(1, "save-folder 的值不对（要绝对路径（/ 或 ~/ 开头）），用默认值"),
          line(2, "save-folder 的值不对（只认 ~ 或 ~/ 开头，不认 ~用户名），用默认值"),
          line(3, "save-folder 的值不对（要绝对路径（/ 或 ~/ 开头）），用默认值")}},
        {"a bad value after a good one leaves the default, not the earlier value",
         "save-folder=/good\nsave-folder=bad\ncopy=true\ncopy=yes\nnotify=false\nnotify=0\n",
         {},
         {line(2, "save-folder 的值不对（要绝对路径（/ 或 ~/ 开头）），用默认值"),
          line(4, "copy 的值不对（只认 true 或 false），用默认值"),
          line(6, "notify 的值不对（只认 true 或 false），用默认值")}},
        {"file-name: other % sequences, a slash, control characters, nothing, too long",
         joined(
             {"file-name=%Y-%j\nfile-name=a%\nfile-name=%%\nfile-name=a/b\nfile-name=a\x1b[31m\nfile-name=\n",
              "file-name=", longer, "\nfile-name=", growing, "%Y%Y\n"}),
         {},
         {line(1, "file-name 的值不对（只认 %Y %m %d %H %M %S，不认 %j），用默认值"),
          line(2, "file-name 的值不对（只认 %Y %m %d %H %M %S，不认 %），用默认值"),
          line(3, "file-name 的值不对（只认 %Y %m %d %H %M %S，不认 %%），用默认值"),
          line(4, "file-name 的值不对（不能含 /），用默认值"),
          line(5, "file-name 的值不对（不能含控制字符），用默认值"),
          line(6, "file-name 的值不对（不能为空），用默认值"),
          line(7, "file-name 的值不对（太长（最多 200 字节）），用默认值"),
          line(8, "file-name 的值不对（太长（最多 200 字节）），用默认值")}},
        {"the longest name allowed",
         joined({"file-name=", longest, "\n"}),
         with([&](CaptureSettings& s) {
             s.fileName = joined({longest, ".png"});
         }),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureSettingsText::Parsed parsed = CaptureSettingsText::parse(c.text, file, "/h");
        EXPECT_EQ(parsed.settings, c.settings);
        EXPECT_EQ(parsed.problems, c.problems);
    }
}

TEST(CaptureSettingsTest, WithoutAHomeATildeIsABadValue)
{
    const auto parsed = CaptureSettingsText::parse("save-folder=~/x\n", "c.conf", "");
    EXPECT_EQ(parsed.settings, CaptureSettings{});
    EXPECT_EQ(parsed.problems, std::vector<std::string>{
                                   joined({"c.conf:1: save-folder 的值不对（没有家目录可代 ~），用默认值"})});
}

TEST(CaptureSettingsTest, FileNameFieldsAreZeroPaddedDigits)
{
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 3;
    time.tm_sec = 9;
    struct Case {
        std::string pattern, name;
    };
    const Case cases[] = {
        {"Mirrowen-截图-%Y%m%d-%H%M%S.png", "Mirrowen-截图-20260105-070309.png"},
        {"%S%S %M.png", "0909 03.png"},
        {"plain.png", "plain.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureSettingsText::fileName(c.pattern, time), c.name) << c.pattern;
}

} // namespace
