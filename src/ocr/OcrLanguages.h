// OcrLanguages: which of the engine's models a recognition uses, from the `ocr-languages`
// setting. Pure standard C++ with a look at the model folder: the capture command, which loads
// no Qt GUI library and no engine, checks its setting with this file alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Ocr {

/// The Simplified Chinese script model, which reads Latin letters and digits as well.
inline constexpr std::string_view defaultLanguages = "HanS";

/// Where the engine's models lie: $TESSDATA_PREFIX when set, else Debian's folder.
std::string modelFolder();

struct LanguageChoice {
    /// Model names joined by '+', as the engine takes them.
    std::string languages;
    /// Why the setting was not taken as it stands (then `languages` is the default).
    std::optional<std::string> problem;
};

/// `setting`: model names separated by '+', ',' or blanks (HanS, HanT, eng, chi_sim, ...),
/// each of letters, digits and '_' with a <name>.traineddata in `folder`. Anything else
/// gives the default and the reason; an empty setting gives the default quietly.
LanguageChoice chooseLanguages(std::string_view setting, const std::string& folder);

} // namespace Ocr
