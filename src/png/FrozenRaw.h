// FrozenRaw: the uncompressed frozen-image file, a netpbm PAM of 32-bit BGRX pixels whose header is
// padded to one page, so that a reader can map the file and use the pixels where they lie. Writes
// through a file descriptor it is given and reads headers from memory; never opens, maps or
// converts anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace FrozenRaw {

/// The size of the header this writer makes: the pixels start on a page boundary of a mapping.
inline constexpr int headerBytes = 4096;

/// The header of a width × height file: "P7", the size, "DEPTH 4", "MAXVAL 255",
/// "TUPLTYPE BGRX", a comment of spaces that pads it to headerBytes, and "ENDHDR". Empty when a
/// side is outside 1 ... FrozenImage::maxSide.
std::string header(int width, int height);

/// Where the pixels of a file lie, as its header says.
struct Layout {
    int width = 0;
    int height = 0;
    /// Bytes from the start of the file to the first pixel.
    std::size_t dataOffset = 0;

    bool operator==(const Layout&) const = default;
};

/// True when `data` starts as a PAM file does ("P7" and a newline), whatever follows.
bool isPam(const std::uint8_t* data, std::size_t size);

/// The layout of a PAM header at the start of `data`: the lines WIDTH, HEIGHT, DEPTH 4, MAXVAL 255
/// and TUPLTYPE BGRX in any order, each once, with comments and blank lines between, up to ENDHDR.
/// Nothing for any other PAM (another depth, maximum or tuple type, a keyword it does not know),
/// a side outside 1 ... FrozenImage::maxSide, a header without its end within the first 64 KiB,
/// or pixels that would not start at a multiple of 4 bytes. Whether the pixels are all there is
/// the caller's to check.
std::optional<Layout> parseHeader(const std::uint8_t* data, std::size_t size);

/// One file written as its rows arrive, from the top, into an open file descriptor: the header
/// first, then the rows gathered into writes of 2 MiB (short writes and interruptions are
/// retried). A file for a reader that maps it belongs on a disk's file system: tmpfs keeps it in
/// small pages, three times slower to map and read.
/// Rows come as X11 hands over a 24-bit display in 32-bit pixels, and as a Format_RGB32 image lies
/// in memory: blue, green, red and an unused byte. The file gets 0xff for every unused byte, what
/// Qt's Format_RGB32 promises: X11's are usually 0, and a reader that uses the pixels where they
/// lie would carry them into the alpha of every image with alpha they are painted on.
class Writer {
public:
    /// Nothing is written before the first write of gathered bytes; a size outside 1 ...
    /// FrozenImage::maxSide fails at once (error() says why).
    Writer(int fd, int width, int height);
    /// Appends the next row of width × 4 bytes; false once a row was too many or a write has
    /// failed (error() says).
    bool addRow(const std::uint8_t* bgrx);
    /// Writes what is gathered; false when rows are missing or a write failed.
    bool finish();
    /// The reason of the first failure, empty while there was none.
    const std::string& error() const { return failure; }

private:
    /// Gathers bytes, writing whenever the buffer is full; `pixels` sets their unused bytes.
    void put(const std::uint8_t* bytes, std::size_t size, bool pixels = false);
    void flush();

    int fd;
    int width;
    int height;
    int rowsDone = 0;
    struct Free {
        void operator()(std::uint8_t* buffer) const;
    };
    std::unique_ptr<std::uint8_t, Free> gathered;
    std::size_t fill = 0;
    std::string failure;
};

} // namespace FrozenRaw
