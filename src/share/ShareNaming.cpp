// ShareNaming: the readable part of staged names and the extension table of ShareViewController.
// Pure apart from the clock; touches no file.
#include "share/ShareViewController.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <ctime>
#include <utility>

namespace {

constexpr std::pair<std::string_view, std::string_view> extensionTable[] = {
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

/// Up to 8 user-perceived characters, all letters, marks or digits of any script.
bool usableExtension(const std::string& ext)
{
    if (ext.empty())
        return false;
    const QString text = QString::fromStdString(ext);
    for (const uint c : text.toUcs4()) {
        switch (QChar::category(char32_t(c))) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            break;
        default:
            return false;
        }
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        ++count;
    return count <= 8;
}

/// "yyyyMMdd-HHmm" in local time, ASCII digits.
std::string localStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const size_t size = std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
    return std::string(text, size);
}

/// Cuts a name to maxBytes of UTF-8 at a character boundary, keeping a short extension.
std::string fitted(std::string name, size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    std::string tail;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 64) {
        tail = name.substr(dot);
        name.resize(dot);
    }
    size_t cut = maxBytes - tail.size();
    // Back to the first byte of the character there: at most three continuation bytes. Bytes
    // that are not UTF-8 at all are cut where they are, never down to nothing.
    const auto continuation = [&](size_t at) {
        return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    size_t start = cut;
    while (start > 0 && cut - start < 3 && continuation(start))
        --start;
    if (!continuation(start))
        cut = start;
    name.resize(cut);
    return name + tail;
}

} // namespace

std::optional<std::string> ShareViewController::extFromUTI(std::string_view identifier)
{
    for (const auto& [id, ext] : extensionTable)
        if (id == identifier)
            return std::string(ext);
    return std::nullopt;
}

std::string ShareViewController::pathExtension(const std::string& lastComponent)
{
    const auto dot = lastComponent.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return lastComponent.substr(dot + 1);
}

std::string ShareViewController::sanitizedShareName(const std::filesystem::path& temp,
                                                    const std::vector<std::string>& ids) const
{
    std::string last = temp.filename().string();
    // "." and ".." name no file; as display names they would point out of the inbox.
    if (last == "." || last == "..")
        last.clear();
    const std::string ext = pathExtension(last);

    std::string name;
    if (!last.empty() && usableExtension(ext)) {
        name = last;
    } else {
        for (const auto& id : ids)
            if (const auto mapped = extFromUTI(id))
                return "分享文件-" + localStamp(seams.now()) + "." + *mapped;
        name = last.empty() ? "file" : last;
    }
    for (char& c : name)
        if (c == '~' || c == '/')
            c = '_';
    return fitted(std::move(name), maxDisplayNameBytes);
}
