// ReadBudget: how much of an image file is worth reading, judged from its first bytes (the
// signature and the size the header declares) before anything larger is read. A device, a FIFO
// that writes for ever or a huge file of anything but an image then costs one head, not the
// whole read limit. Plain arithmetic on bytes: no Qt, no file access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ReadBudget {

/// What is read of every file before anything is judged: room for the padded header of a raw
/// frozen file (one page) and for the headers of every other format that states its size early.
inline constexpr std::size_t headBytes = 64 * 1024;
/// How far a format known by its signature but without its size in the first head (a JPEG whose
/// metadata segments come before its frame header) is read to find the size.
inline constexpr std::size_t longHeadBytes = 1024 * 1024;
/// Bytes allowed beyond what the pixels need: metadata (colour profiles, text, Exif) and the
/// framing of the compressed data.
inline constexpr std::uint64_t margin = std::uint64_t(16) << 20;
/// Never more than this is read, whatever a header says: the most a decoder may allocate.
inline constexpr std::uint64_t ceiling = std::uint64_t(1) << 30;

/// True when an image of width × height fits the decoders' limits: both sides within
/// 1 ... FrozenImage::maxSide and, at four bytes a pixel, the allocation limit.
bool withinLimits(std::uint64_t width, std::uint64_t height);

/// What the first bytes say.
enum class Kind {
    /// A PAM or PNG whose header is broken or declares a size beyond the limits: read no more.
    noImage,
    /// A raw frozen file (a PAM of BGRX pixels); `bytes` is its header and pixels exactly.
    raw,
    /// A PNG; `bytes` is what its declared size and pixel layout can take, margin included.
    png,
    /// Neither: for QImageReader to recognise (forDeclaredSize then bounds it) or refuse.
    other,
};

struct Judgement {
    Kind kind = Kind::noImage;
    std::uint64_t bytes = 0;

    bool operator==(const Judgement&) const = default;
};

/// The judgement of `size` bytes from the start of a file (a whole file may be shorter than
/// headBytes; a PNG needs its first 33 bytes, a raw file its whole header).
Judgement judgeHead(const std::uint8_t* head, std::size_t size);

/// The bytes worth reading of a file in another format that declares width × height: the most
/// any of its encodings takes for that many pixels (`text`: a format that spells pixels out in
/// characters, such as XPM or plain PPM), the margin included, never beyond the ceiling.
std::uint64_t forDeclaredSize(int width, int height, bool text);

} // namespace ReadBudget
