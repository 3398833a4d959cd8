// FrozenPng: writes a frozen display as a PNG that is quick to write and to read back rather than
// small: 8-bit RGB, no filter, deflate's stored blocks. Never decides where a file goes, never
// reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FrozenPng {

/// The CRC-32 of PNG chunks (ISO 3309, the one zlib computes), continued from crc over data.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
/// zlib's Adler-32, continued from adler (1 to start) over data.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

/// One image streamed into a file descriptor, row by row from the top. A row comes as X11 hands
/// over a 24-bit display: four bytes per pixel, blue, green, red and one unused.
class Writer {
public:
    /// Writes the signature and the header at once; width and height must be positive.
    Writer(int fd, int width, int height);

    /// Appends the next row; false once a write has failed (error() says why).
    bool addRow(const std::uint8_t* bgrx);
    /// Ends the image; false when rows are missing or a write failed.
    bool finish();
    /// The reason of the first failure, empty while there was none.
    const std::string& error() const { return failure; }

private:
    void put(const std::uint8_t* bytes, std::size_t size);
    void putImageBytes(const std::uint8_t* bytes, std::size_t size);
    void flushChunk();
    void writeChunk(const char* type, const std::uint8_t* data, std::size_t size);
    void writeOut(const std::uint8_t* bytes, std::size_t size);

    int fd;
    int width;
    int height;
    int rowsDone = 0;
    /// Image bytes (filter byte and pixels) not yet placed in a stored block, and the room left
    /// in the block being filled.
    std::uint64_t imageBytesLeft;
    std::size_t blockLeft = 0;
    std::uint32_t adler = 1;
    /// One IDAT chunk being assembled: length, type, data, then its CRC.
    std::vector<std::uint8_t> chunk;
    std::size_t chunkFill = 0;
    std::vector<std::uint8_t> row;
    std::string failure;
};

} // namespace FrozenPng
