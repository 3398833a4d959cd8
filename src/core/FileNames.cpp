// FileNames: strftime, in the C locale on request.
#include "core/FileNames.h"

#include <clocale>
#include <locale.h>

namespace FileNames {

std::string defaultFileName(std::time_t now, NameLocale locale)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64] = {};
    constexpr const char* pattern = "%Y%m%d-%H%M%S";
    if (locale == NameLocale::posix) {
        const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (c) {
            ::strftime_l(stamp, sizeof stamp, pattern, &local, c);
            ::freelocale(c);
        }
    } else {
        std::strftime(stamp, sizeof stamp, pattern, &local);
    }
    return std::string("Mirrowen-截图-") + stamp + ".png";
}

} // namespace FileNames
