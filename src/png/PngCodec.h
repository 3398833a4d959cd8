// PngCodec: a fast PNG reader for the layouts screenshots use, and a fast PNG writer with two
// settings: compressed for files people keep, stored for files read back a moment later. Never
// opens files, never prints, and never guesses: a file it does not take whole is left to the
// caller's other decoder.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PngCodec {

/// The eight bytes every PNG file starts with.
inline constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

/// The largest image decode() builds. Larger ones are declined, for the fallback to judge.
struct DecodeLimits {
    int maxSide = 32768;
    qint64 maxBytes = qint64(1) << 30; // of the decoded image, 4 bytes per pixel
};

/// The image of a PNG file that is whole and well formed, 8-bit RGB or RGBA, not interlaced, with
/// no chunk that would change what QImageReader makes of it beyond the resolution (pHYs) and the
/// colour space (sRGB, gAMA): then exactly what QImageReader returns (Format_RGB32 or
/// Format_ARGB32, the same pixels, resolution and colour space). Nothing ("not mine") for
/// anything else, including every damaged file: the caller asks QImageReader, which decides.
/// Safe to call from several threads at once.
std::optional<QImage> decode(const uchar* data, std::size_t size, DecodeLimits limits = {});

/// How the writer packs the pixels.
enum class Compression {
    /// The Up filter and a fast deflate, on up to two threads: a fraction of the pixels' size.
    fast,
    /// No filter and deflate's stored blocks: a copy and two checksums, the quickest to write and
    /// to read back, and about as large as the pixels. For files read once, a moment later.
    stored,
};

/// PNG data of `image`: 8-bit RGB when its format has no alpha channel, RGBA (straight alpha)
/// otherwise, with the image's resolution. Nothing when the image is null or the compressor
/// fails. Any reader opens the file pixel-identical.
std::optional<QByteArray> encode(const QImage& image, Compression compression = Compression::fast);

/// Paints rows [first, last) of a picture into `strip`, whose top line is row `first` and which
/// holds exactly those rows. False when it cannot.
using RowPainter = std::function<bool(int first, int last, QImage& strip)>;

/// What encode() makes of a width × height picture that `paint` draws a strip of rows at a time
/// (32-bit RGB when opaque, else ARGB): the whole picture is never held, each compressing thread
/// keeps one strip. `paint` is called from several threads at once. The file gets the resolution
/// dotsPerMeter.
std::optional<QByteArray> encodeRows(int width, int height, bool opaque, QSize dotsPerMeter,
                                     const RowPainter& paint);

/// The CRC-32 of PNG chunks (ISO 3309, the one zlib computes), continued from crc over data.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
/// zlib's Adler-32, continued from adler (1 to start) over data.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

/// One image written with stored compression as its rows arrive, from the top, into a sink that
/// takes the file's bytes in order: a large picture is never held whole. Rows come as X11 hands
/// over a 24-bit display and as a Format_RGB32 or Format_ARGB32 image lies in memory: four bytes
/// per pixel, blue, green, red, and unused (RGB files) or straight alpha (RGBA files).
class RowWriter {
public:
    /// Takes the next bytes of the file; false when they could not be kept, with the reason.
    using Sink = std::function<bool(const std::uint8_t* bytes, std::size_t size, std::string& error)>;
    /// A sink writing to an open file descriptor, retrying after interruptions.
    static Sink toDescriptor(int fd);

    /// Writes the signature and the header at once; width and height must be positive. With
    /// alpha the file is RGBA, otherwise RGB. dotsPerMeter, when valid, becomes the resolution.
    RowWriter(int width, int height, Sink sink, bool alpha = false, QSize dotsPerMeter = {});
    /// Appends the next row; false once a row was too many or a write has failed (error() says).
    bool addRow(const std::uint8_t* pixels);
    /// Ends the image; false when rows are missing or a write failed.
    bool finish();
    /// The reason of the first failure, empty while there was none.
    const std::string& error() const { return failure; }

private:
    void put(const std::uint8_t* bytes, std::size_t size);
    void putImageBytes(const std::uint8_t* bytes, std::size_t size);
    void flushChunk();
    void writeOut(const std::uint8_t* bytes, std::size_t size);

    Sink sink;
    int width;
    int height;
    int channels;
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

} // namespace PngCodec
