// OcrLanguages: the setting split into model names, each checked against the model folder.
#include "ocr/OcrLanguages.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Ocr {
namespace {

/// Names become file names: nothing that could leave the folder or read another file.
bool plainName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

} // namespace

std::string modelFolder()
{
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix)
        return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

LanguageChoice chooseLanguages(std::string_view setting, const std::string& folder)
{
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i <= setting.size(); ++i) {
        const char c = i < setting.size() ? setting[i] : '+';
        if (c == '+' || c == ',' || c == ' ' || c == '\t') {
            if (!current.empty())
                names.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (names.empty())
        return {std::string(defaultLanguages), std::nullopt};

    std::string joined;
    for (const std::string& name : names) {
        if (!plainName(name))
            return {std::string(defaultLanguages),
                    "识字语言名不合法：" + name + "，用默认的 " + std::string(defaultLanguages)};
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / (name + ".traineddata"), error))
            return {std::string(defaultLanguages), "没有识字模型 " + name + "（" + folder +
                                                       " 里没有，可能要装它的软件包），用默认的 " +
                                                       std::string(defaultLanguages)};
        if (!joined.empty())
            joined += '+';
        joined += name;
    }
    return {joined, std::nullopt};
}

} // namespace Ocr
