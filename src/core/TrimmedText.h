// TrimmedText: a piece of text without the blanks around it.
#pragma once

#include <string_view>

/// text without the leading and trailing characters of `blanks` (by default spaces, tabs and
/// carriage returns, the blanks around a line of a key=value file).
inline std::string_view trimmedText(std::string_view text, std::string_view blanks = " \t\r")
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}
