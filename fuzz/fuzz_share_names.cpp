// fuzz_share_names: the readable part of staged share names, from an arbitrary delivered file
// name and arbitrary type identifiers (NUL separates them). Whatever comes in, the name stays one
// harmless file name: not empty, not "." or "..", no "/" or "~", short enough, and valid UTF-8
// whenever the delivered name was.
#include "share/ShareViewController.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool validUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte < 0x80           ? 1
                              : (byte >> 5) == 0x6  ? 2
                              : (byte >> 4) == 0xE  ? 3
                              : (byte >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::shared_ptr<ShareViewController> controller()
{
    ShareSeams seams;
    seams.now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)); };
    static const auto made = ShareViewController::make(std::move(seams));
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        pieces.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::string delivered = pieces.front();
    pieces.erase(pieces.begin());
    for (const auto& id : pieces)
        (void)ShareViewController::extFromUTI(id);

    const std::string name = controller()->sanitizedShareName("/tmp/share/" + delivered, pieces);
    const bool harmless =
        !name.empty() && name != "." && name != ".." && name.find_first_of("/~") == std::string::npos &&
        name.find('\0') == std::string::npos && name.size() <= ShareViewController::maxDisplayNameBytes;
    if (!harmless)
        std::abort();
    // The last component of the delivered path, as the function sees it.
    const std::string last = std::filesystem::path("/tmp/share/" + delivered).filename().string();
    if (validUtf8(last) && !validUtf8(name))
        std::abort();
    return 0;
}
