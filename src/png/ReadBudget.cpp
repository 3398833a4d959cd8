// ReadBudget: the raw frozen file's header and a PNG's header chunk read from the first bytes, and
// the bytes their pixels can take.
#include "png/ReadBudget.h"

#include "png/FrozenImage.h"
#include "png/FrozenRaw.h"

#include <algorithm>

namespace ReadBudget {
namespace {

std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

/// Samples per pixel of a PNG colour type with a bit depth it allows; 0 for any other pair.
int pngChannels(int colorType, int depth)
{
    const bool byteDepth = depth == 8 || depth == 16;
    const bool anyDepth = byteDepth || depth == 1 || depth == 2 || depth == 4;
    switch (colorType) {
    case 0:
        return anyDepth ? 1 : 0; // grey
    case 2:
        return byteDepth ? 3 : 0; // RGB
    case 3:
        return anyDepth && depth != 16 ? 1 : 0; // palette
    case 4:
        return byteDepth ? 2 : 0; // grey and alpha
    case 6:
        return byteDepth ? 4 : 0; // RGBA
    default:
        return 0;
    }
}

Judgement png(const std::uint8_t* head, std::size_t size)
{
    // The header chunk comes first: length 13, "IHDR", width, height, depth, colour type,
    // compression, filter, interlace, then its CRC.
    if (size < 33 || bigEndian32(head + 8) != 13 || !std::equal(head + 12, head + 16, "IHDR"))
        return {};
    const std::uint64_t width = bigEndian32(head + 16), height = bigEndian32(head + 20);
    const int channels = pngChannels(head[25], head[24]);
    if (!withinLimits(width, height) || channels == 0 || head[28] > 1)
        return {};
    // Each row is a filter byte and its packed samples; Adam7's seven passes add at most a filter
    // byte and a partial byte per pass row, under four per image row.
    const std::uint64_t rowBytes = (width * std::uint64_t(channels) * head[24] + 7) / 8;
    std::uint64_t filtered = height * (1 + rowBytes);
    if (head[28] == 1)
        filtered += 4 * height + 64;
    // Deflate never grows data by more than its stored blocks' five bytes in 64 KiB; the chunks'
    // framing is 12 bytes a chunk, which a sixty-fourth leaves room for down to 768-byte chunks.
    const std::uint64_t compressed = filtered + filtered / 64 + 64;
    return {Kind::png, std::min(33 + compressed + margin, ceiling)};
}

Judgement raw(const std::uint8_t* head, std::size_t size)
{
    const auto layout = FrozenRaw::parseHeader(head, size);
    if (!layout || !withinLimits(std::uint64_t(layout->width), std::uint64_t(layout->height)))
        return {};
    return {Kind::raw, layout->dataOffset + std::uint64_t(layout->width) * std::uint64_t(layout->height) * 4};
}

} // namespace

bool withinLimits(std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t side = std::uint64_t(FrozenImage::maxSide);
    return width >= 1 && height >= 1 && width <= side && height <= side &&
           width * height * 4 <= std::uint64_t(FrozenImage::allocationLimitMB) << 20;
}

Judgement judgeHead(const std::uint8_t* head, std::size_t size)
{
    if (FrozenRaw::isPam(head, size))
        return raw(head, size);
    if (size >= sizeof pngSignature && std::equal(pngSignature, pngSignature + 8, head))
        return png(head, size);
    return {Kind::other, 0};
}

std::uint64_t forDeclaredSize(int width, int height, bool text)
{
    if (width < 1 || height < 1)
        return 0;
    // Sixteen bytes a pixel is twice 16-bit RGBA stored plainly; a JPEG's or GIF's codes, a BMP's
    // runs and an icon's images stay well below. Written out as text, a 16-bit sample takes up
    // to six characters with its blank, three of them a pixel.
    const std::uint64_t perPixel = text ? 32 : 16;
    return std::min(std::uint64_t(width) * std::uint64_t(height) * perPixel + margin, ceiling);
}

} // namespace ReadBudget
