// fuzz_parse_nums: the number lists of the self-check's check variables on arbitrary text.
#include "apps/shot/SelfCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto numbers = SelfCheck::parseNumList(text);
    // One number at most per comma-separated piece.
    if (numbers.size() > size_t(std::count(text.begin(), text.end(), ',')) + 1)
        std::abort();
    return 0;
}
