// The names of shared files: the extension table and the display names, under a fixed clock.
#include "share/ShareViewController.h"

#include <QString>

#include <ctime>
#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::system_clock;

Clock::time_point localTime(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

std::shared_ptr<ShareViewController> controllerAt(Clock::time_point now)
{
    ShareSeams seams;
    seams.now = [now] { return now; };
    return ShareViewController::make(seams);
}

} // namespace

TEST(ShareNamingTest, ExtFromUTIKnowsEveryTableEntryByExactName)
{
    const std::pair<const char*, const char*> table[] = {
        {"org.openxmlformats.wordprocessingml.document", "docx"},
        {"org.openxmlformats.spreadsheetml.sheet", "xlsx"},
        {"org.openxmlformats.presentationml.presentation", "pptx"},
        {"com.microsoft.word.doc", "doc"},
        {"com.microsoft.excel.xls", "xls"},
        {"com.microsoft.powerpoint.ppt", "ppt"},
        {"com.adobe.pdf", "pdf"},
        {"public.plain-text", "txt"},
        {"public.text", "txt"},
        {"public.comma-separated-values-text", "csv"},
        {"net.daringfireball.markdown", "md"},
        {"public.rtf", "rtf"},
        {"public.zip-archive", "zip"},
        {"com.pkware.zip-archive", "zip"},
        {"public.png", "png"},
        {"public.jpeg", "jpg"},
        {"public.heic", "heic"},
        {"public.heif", "heic"},
        {"com.compuserve.gif", "gif"},
        {"public.mpeg-4", "mp4"},
        {"com.apple.quicktime-movie", "mov"},
        {"public.mp3", "mp3"},
        {"public.mpeg-4-audio", "m4a"},
        {"com.apple.m4a-audio", "m4a"},
        {"com.microsoft.waveform-audio", "wav"},
    };
    for (const auto& [id, ext] : table)
        EXPECT_EQ(ShareViewController::extFromUTI(id), std::optional<std::string>(ext)) << id;

    for (const char* miss : {"public.JPEG", "Com.Adobe.Pdf", "public.jpeg ", " public.png", "com.adobe.pdf.x",
                             "public.data", "public.image", "public.url", ""})
        EXPECT_EQ(ShareViewController::extFromUTI(miss), std::nullopt) << miss;
}

TEST(ShareNamingTest, DisplayNamesKeepUsableNamesAndDateTheRest)
{
    const auto march15 = localTime(2024, 3, 15, 9, 7);
    const auto january2 = localTime(2024, 1, 2, 0, 5);
    struct Case {
        const char* temp;
        std::vector<std::string> ids;
        Clock::time_point now;
        std::string expected;
    };
    const Case cases[] = {
        {"/tmp/d/Report.pdf", {"com.adobe.pdf"}, march15, "Report.pdf"},
        {"/tmp/d/my~notes.txt", {}, march15, "my_notes.txt"},
        {"/tmp/d/README", {"public.plain-text"}, march15, "分享文件-20240315-0907.txt"},
        {"/tmp/d/README", {"public.plain-text"}, january2, "分享文件-20240102-0005.txt"},
        // Unusable extensions: a hyphen, a space, more than 8 characters, a leading or trailing dot.
        {"/tmp/d/photo.jp-g", {"com.adobe.pdf"}, march15, "分享文件-20240315-0907.pdf"},
        {"/tmp/d/photo.j g", {"public.png"}, march15, "分享文件-20240315-0907.png"},
        {"/tmp/d/clip.123456789", {"public.mpeg-4"}, march15, "分享文件-20240315-0907.mp4"},
        {"/tmp/d/.bashrc", {"public.plain-text"}, march15, "分享文件-20240315-0907.txt"},
        {"/tmp/d/name.", {"public.rtf"}, march15, "分享文件-20240315-0907.rtf"},
        // Usable: exactly 8 characters, any script, letters with combining marks (8 perceived, 9 code
        // points).
        {"/tmp/d/clip.12345678", {"public.mpeg-4"}, march15, "clip.12345678"},
        {"/tmp/d/数据.表格", {"com.adobe.pdf"}, march15, "数据.表格"},
        {"/tmp/d/a.abcdefge\u0301", {"com.adobe.pdf"}, march15, "a.abcdefge\u0301"},
        {"/tmp/d/archive.tar.gz", {"public.zip-archive"}, march15, "archive.tar.gz"},
        // The first identifier with an extension wins; without one the delivered name stays.
        {"/tmp/d/README",
         {"public.data", "public.heif", "public.jpeg"},
         march15,
         "分享文件-20240315-0907.heic"},
        {"/tmp/d/blob", {"public.data", "com.example.thing"}, march15, "blob"},
        {"/tmp/d/odd~name.x-y", {}, march15, "odd_name.x-y"},
        {"/tmp/d/.bashrc", {}, march15, ".bashrc"},
        // Names that name no file never become the display name.
        {"/tmp/d/", {}, march15, "file"},
        {"/", {}, march15, "file"},
        {"/tmp/d/..", {}, march15, "file"},
        {"/tmp/d/.", {}, march15, "file"},
        {"/tmp/d/..", {"com.adobe.pdf"}, march15, "分享文件-20240315-0907.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controllerAt(c.now)->sanitizedShareName(c.temp, c.ids), c.expected) << c.temp;
}

TEST(ShareNamingTest, LongNamesAreCutToFitOneFileNameKeepingTheExtension)
{
    const auto controller = controllerAt(localTime(2024, 3, 15, 9, 7));
    // Built by append: GCC 12 warns falsely about std::string's operator+ on long runs (bug 105651).
    const std::string fitting = std::string(ShareViewController::maxDisplayNameBytes - 4, 'a').append(".pdf");
    EXPECT_EQ(controller->sanitizedShareName(std::string("/tmp/d/").append(fitting), {}), fitting);

    QString title;
    for (int i = 0; i < 100; ++i)
        title += QChar(0x4E00 + i); // three bytes each in UTF-8
    const std::string longNames[] = {std::string(300, 'a').append(".pdf"),
                                     title.toStdString().append(".docx"), std::string(250, 'b').append("~x")};
    for (const auto& name : longNames) {
        const std::string display = controller->sanitizedShareName(std::string("/tmp/d/").append(name), {});
        EXPECT_LE(display.size(), ShareViewController::maxDisplayNameBytes) << name;
        EXPECT_GT(display.size(), ShareViewController::maxDisplayNameBytes - 3) << name;
        EXPECT_EQ(QString::fromStdString(display).toStdString(), display) << "cut inside a character";
        const std::string ext =
            name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
        EXPECT_TRUE(display.ends_with(ext)) << display;
        EXPECT_EQ(display.find('~'), std::string::npos);
    }

    // Bytes that are not UTF-8 (continuation bytes only) are cut at the limit, not to nothing.
    const std::string notUtf8 = "." + std::string(300, '\xba');
    const std::string display = controller->sanitizedShareName("/tmp/d/" + notUtf8, {"public.data"});
    EXPECT_EQ(display, notUtf8.substr(0, ShareViewController::maxDisplayNameBytes));
}
