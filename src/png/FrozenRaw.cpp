// FrozenRaw: the padded PAM header written and read, and rows gathered into large writes.
#include "png/FrozenRaw.h"

#include "core/TrimmedText.h"
#include "png/FrozenImage.h"
#include "system/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/mman.h>

namespace FrozenRaw {
namespace {

/// Bytes gathered before each write, one huge page: the page cache then holds the file in 2 MiB
/// folios (each write fills one, at a file offset that is a multiple of 2 MiB), which a reader's
/// mapping takes in a few page faults. Written in 256 KiB parts, a 5K screen's file took 30 ms
/// to map and read instead of 6 ms.
constexpr std::size_t gatherBytes = std::size_t(2) << 20;

/// The gathering buffer, on a huge page of its own where the kernel has one: touching 512 fresh
/// small pages would cost more than the writes it saves.
std::uint8_t* allocateGathering()
{
    void* buffer = std::aligned_alloc(gatherBytes, gatherBytes);
    if (!buffer)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    ::madvise(buffer, gatherBytes, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(buffer);
}
/// How far a header is looked for: ours is one page, other writers' a few lines.
constexpr std::size_t headerSearchLimit = 64 * 1024;

bool validSide(int side)
{
    return side >= 1 && side <= FrozenImage::maxSide;
}

/// The blanks around a header line and between its keyword and value.
constexpr std::string_view blanks = " \t\r\v\f";

/// A decimal number of at most nine digits, without sign; nothing for anything else.
std::optional<int> number(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::string header(int width, int height)
{
    if (!validSide(width) || !validSide(height))
        return {};
    const std::string fields = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE BGRX\n#";
    const std::string_view end = "\nENDHDR\n";
    // The comment's spaces fill the page between the fields and the end.
    std::string text(headerBytes, ' ');
    text.replace(0, fields.size(), fields);
    text.replace(headerBytes - end.size(), end.size(), end);
    return text;
}

bool isPam(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 'P' && data[1] == '7' && data[2] == '\n';
}

std::optional<Layout> parseHeader(const std::uint8_t* data, std::size_t size)
{
    if (!isPam(data, size))
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data), std::min(size, headerSearchLimit));
    // Each number as its line said it: absent, unreadable (an empty inner value) or read.
    std::optional<std::optional<int>> width, height, depth, maxval;
    std::optional<std::string_view> tupleType;
    // Each field once: a second WIDTH, or a second TUPLTYPE (which PAM would append to the first),
    // is not a file this reader knows.
    const auto setOnce = [](auto& field, auto value) {
        if (field)
            return false;
        field = value;
        return true;
    };
    std::size_t at = 3;
    for (;;) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = trimmedText(text.substr(at, newline - at), blanks);
        at = newline + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line == "ENDHDR")
            break;
        const std::size_t gap = std::min(line.find(' '), line.find('\t'));
        const std::string_view keyword = line.substr(0, gap);
        const std::string_view value =
            gap == std::string_view::npos ? "" : trimmedText(line.substr(gap), blanks);
        bool fresh = false;
        if (keyword == "WIDTH")
            fresh = setOnce(width, number(value));
        else if (keyword == "HEIGHT")
            fresh = setOnce(height, number(value));
        else if (keyword == "DEPTH")
            fresh = setOnce(depth, number(value));
        else if (keyword == "MAXVAL")
            fresh = setOnce(maxval, number(value));
        else if (keyword == "TUPLTYPE")
            fresh = setOnce(tupleType, value);
        if (!fresh)
            return std::nullopt;
    }
    if (!width || !*width || !validSide(**width) || !height || !*height || !validSide(**height))
        return std::nullopt;
    if (depth != 4 || maxval != 255 || tupleType != "BGRX" || at % 4 != 0)
        return std::nullopt;
    return Layout{**width, **height, at};
}

Writer::Writer(int fd, int width, int height)
    : fd(fd), width(width), height(height), gathered(allocateGathering())
{
    const std::string start = header(width, height);
    if (start.empty()) {
        failure = "the image size " + std::to_string(width) + " x " + std::to_string(height) +
                  " is outside 1 ... " + std::to_string(FrozenImage::maxSide);
        return;
    }
    put(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
}

void Writer::Free::operator()(std::uint8_t* buffer) const
{
    std::free(buffer);
}

bool Writer::addRow(const std::uint8_t* bgrx)
{
    if (!failure.empty())
        return false;
    if (rowsDone == height) {
        failure = "more rows than the image has";
        return false;
    }
    put(bgrx, std::size_t(width) * 4, true);
    ++rowsDone;
    return failure.empty();
}

bool Writer::finish()
{
    if (failure.empty() && rowsDone != height)
        failure = "rows missing";
    if (!failure.empty())
        return false;
    flush();
    return failure.empty();
}

void Writer::put(const std::uint8_t* bytes, std::size_t size, bool pixels)
{
    while (size > 0 && failure.empty()) {
        const std::size_t taken = std::min(size, gatherBytes - fill);
        std::uint8_t* out = gathered.get() + fill;
        if (pixels) {
            // Whole pixels each time (the header is one page, the buffer and rows multiples of 4
            // bytes): the unused byte, the high one of a little-endian pixel, set as it is copied,
            // at the speed of a plain copy.
            for (std::size_t i = 0; i < taken; i += 4) {
                std::uint32_t pixel;
                std::memcpy(&pixel, bytes + i, 4);
                pixel |= 0xff000000u;
                std::memcpy(out + i, &pixel, 4);
            }
        } else {
            std::memcpy(out, bytes, taken);
        }
        fill += taken;
        bytes += taken;
        size -= taken;
        if (fill == gatherBytes)
            flush();
    }
}

void Writer::flush()
{
    if (fill == 0 || !failure.empty())
        return;
    errno = 0;
    if (!Files::writeAll(fd, reinterpret_cast<const char*>(gathered.get()), fill))
        failure = errno != 0 ? std::strerror(errno) : "nothing was written";
    fill = 0;
}

} // namespace FrozenRaw
