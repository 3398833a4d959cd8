// FrozenPng: the PNG container and zlib's stored format written by hand. Compression is what
// makes PNG writing slow; stored blocks cost a copy and two checksums, and the file lives for
// seconds in the runtime directory.
#include "capture/FrozenPng.h"

#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace FrozenPng {
namespace {

/// Bytes of data per IDAT chunk: large enough that the write calls cost nothing, small enough
/// to stay in the cache while its CRC is taken.
constexpr std::size_t chunkData = 256 * 1024;
/// The largest stored block deflate allows.
constexpr std::size_t maxStoredBlock = 65535;

/// Slicing-by-16 tables for the reflected polynomial 0xEDB88320: sixteen bytes per step.
constexpr std::array<std::array<std::uint32_t, 256>, 16> makeCrcTables()
{
    std::array<std::array<std::uint32_t, 256>, 16> tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
        for (std::size_t t = 1; t < tables.size(); ++t)
            tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xff];
    return tables;
}

constexpr auto crcTables = makeCrcTables();

void putBigEndian(std::uint8_t* out, std::uint32_t value)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

} // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    const auto& t = crcTables;
    crc = ~crc;
    while (size >= 16) {
        std::uint32_t a;
        std::uint32_t b;
        std::uint32_t c;
        std::uint32_t d;
        std::memcpy(&a, data, 4); // little-endian words: the machines this runs on
        std::memcpy(&b, data + 4, 4);
        std::memcpy(&c, data + 8, 4);
        std::memcpy(&d, data + 12, 4);
        a ^= crc;
        crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
              t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
              t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
              t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
        data += 16;
        size -= 16;
    }
    while (size--)
        crc = t[0][(crc ^ *data++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint32_t base = 65521;
    // The most bytes before b can overflow 32 bits (zlib's NMAX), rounded down to whole groups.
    constexpr std::size_t run = 5536;
    constexpr std::size_t group = 16;
    std::uint32_t a = adler & 0xffff;
    std::uint32_t b = adler >> 16;
    while (size > 0) {
        std::size_t n = std::min(size, run);
        size -= n;
        // In groups, b gains group × a plus the bytes weighted by how many sums they are in:
        // two independent sums the compiler can keep in vector registers.
        while (n >= group) {
            std::uint32_t sum = 0;
            std::uint32_t weighted = 0;
            for (std::size_t i = 0; i < group; ++i) {
                sum += data[i];
                weighted += std::uint32_t(group - i) * data[i];
            }
            b += a * group + weighted;
            a += sum;
            data += group;
            n -= group;
        }
        while (n--) {
            a += *data++;
            b += a;
        }
        a %= base;
        b %= base;
    }
    return (b << 16) | a;
}

Writer::Writer(int fd, int width, int height)
    : fd(fd), width(width), height(height),
      imageBytesLeft(std::uint64_t(height) * (1 + 3 * std::uint64_t(width))), chunk(8 + chunkData + 4),
      row(1 + 3 * std::size_t(width))
{
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    writeOut(signature, sizeof signature);
    std::uint8_t header[13] = {};
    putBigEndian(header, std::uint32_t(width));
    putBigEndian(header + 4, std::uint32_t(height));
    header[8] = 8; // bits per sample
    header[9] = 2; // truecolour; compression, filter and interlace methods 0
    writeChunk("IHDR", header, sizeof header);
    // zlib header: deflate with a 32 KiB window, "fastest" level, check bits making it a multiple of 31.
    static constexpr std::uint8_t zlibHeader[] = {0x78, 0x01};
    put(zlibHeader, sizeof zlibHeader);
}

bool Writer::addRow(const std::uint8_t* bgrx)
{
    if (!failure.empty())
        return false;
    if (rowsDone == height) {
        failure = "more rows than the image has";
        return false;
    }
    std::uint8_t* out = row.data();
    *out++ = 0; // filter type None
    for (int x = 0; x < width; ++x, bgrx += 4, out += 3) {
        out[0] = bgrx[2];
        out[1] = bgrx[1];
        out[2] = bgrx[0];
    }
    putImageBytes(row.data(), row.size());
    ++rowsDone;
    return failure.empty();
}

bool Writer::finish()
{
    if (failure.empty() && rowsDone != height)
        failure = "rows missing";
    if (!failure.empty())
        return false;
    std::uint8_t trailer[4];
    putBigEndian(trailer, adler);
    put(trailer, sizeof trailer);
    flushChunk();
    writeChunk("IEND", nullptr, 0);
    return failure.empty();
}

void Writer::putImageBytes(const std::uint8_t* bytes, std::size_t size)
{
    adler = adler32(adler, bytes, size);
    while (size > 0) {
        if (blockLeft == 0) {
            // Every length is known up front, so each stored block's header is final when written.
            const std::size_t length = std::size_t(std::min<std::uint64_t>(maxStoredBlock, imageBytesLeft));
            const bool last = length == imageBytesLeft;
            const std::uint8_t header[5] = {std::uint8_t(last ? 1 : 0), std::uint8_t(length),
                                            std::uint8_t(length >> 8), std::uint8_t(~length),
                                            std::uint8_t(~length >> 8)};
            put(header, sizeof header);
            blockLeft = length;
        }
        const std::size_t taken = std::min(size, blockLeft);
        put(bytes, taken);
        bytes += taken;
        size -= taken;
        blockLeft -= taken;
        imageBytesLeft -= taken;
    }
}

void Writer::put(const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t taken = std::min(size, chunkData - chunkFill);
        std::memcpy(chunk.data() + 8 + chunkFill, bytes, taken);
        chunkFill += taken;
        bytes += taken;
        size -= taken;
        if (chunkFill == chunkData)
            flushChunk();
    }
}

void Writer::flushChunk()
{
    if (chunkFill == 0)
        return;
    putBigEndian(chunk.data(), std::uint32_t(chunkFill));
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    putBigEndian(chunk.data() + 8 + chunkFill, crc32(0, chunk.data() + 4, 4 + chunkFill));
    writeOut(chunk.data(), 8 + chunkFill + 4);
    chunkFill = 0;
}

void Writer::writeChunk(const char* type, const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(8 + size + 4);
    putBigEndian(bytes.data(), std::uint32_t(size));
    std::memcpy(bytes.data() + 4, type, 4);
    if (size > 0)
        std::memcpy(bytes.data() + 8, data, size);
    putBigEndian(bytes.data() + 8 + size, crc32(0, bytes.data() + 4, 4 + size));
    writeOut(bytes.data(), bytes.size());
}

void Writer::writeOut(const std::uint8_t* bytes, std::size_t size)
{
    if (!failure.empty())
        return;
    errno = 0;
    if (!Files::writeAll(fd, reinterpret_cast<const char*>(bytes), size))
        failure = errno != 0 ? std::strerror(errno) : "nothing was written";
}

} // namespace FrozenPng
