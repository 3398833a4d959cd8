// FrozenImage: decodes the image file of one frozen display, or maps it where it is raw. Never
// shows, converts or caches an image, and never lets a decoder's complaint reach standard error.
#pragma once

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QIODevice;

namespace FrozenImage {

/// Largest width or height accepted, whatever the allocation budget says: twice the widest
/// display made today (15360 px for a 2× 8K panel) with room to spare. A 40000 × 1 strip
/// costs little memory but is no display.
inline constexpr int maxSide = 32768;

/// The memory one decoded image may take, in MB (QImageReader's allocation limit).
/// A 2× 8K display is 15360 × 8640 px, 506 MB at 4 bytes per pixel, or 1013 MB when a
/// 16-bit-per-channel PNG decodes to 8 bytes per pixel; Qt's default of 128 MB refuses both.
/// 1024 MB takes either and still caps what a hostile header (100000 × 100000, or a GIF whose
/// 35 bytes describe a 30000 × 30000 screen) can make us allocate.
inline constexpr int allocationLimitMB = 1024;

/// The first image of the file at `path`, the raw bytes given on the command line (a
/// relative path starts at the current directory). Nothing when the file is missing or
/// unreadable (a FIFO that nobody writes, a pipe that stops sending for streamStallLimitMs), is
/// no image, is damaged or truncated, or would decode to more than the limits above.
///
/// The file is judged by its first bytes before anything larger is read (ReadBudget): what no
/// decoder recognises (a device, a FIFO of zeros, a huge file of anything else) is refused after
/// one head of 64 KiB, and of an image no more is read than its declared size can take, a small
/// margin included; bytes after that are never read. A PNG that PngCodec::decode takes is decoded
/// there (the same image, faster); every other file, and every PNG it declines, goes to
/// QImageReader.
///
/// A raw frozen file (FrozenRaw: a PAM of BGRX pixels) is not decoded: a regular file is mapped
/// read-only and whole, and the image, Format_RGB32, lies on the mapping, which goes with the
/// image's last copy (a writing access detaches it, copying every pixel). The file must stay as it
/// is while the image lives: one cut shorter makes reading the lost pages fatal (SIGBUS). A file
/// that cannot be mapped (a FIFO, a pipe) is read into memory and the image lies on those bytes.
/// Its unused bytes stay as the file has them. Any other PAM is no image.
///
/// While QImageReader decodes, standard error points at /dev/null and Qt's messages from this
/// thread go to the loader (libpng prints its fatal errors straight to the stream, past Qt's
/// message handler). Both are process-wide, so call it from one thread at a time; the entry
/// point does, before any window or worker exists. Messages from other threads pass to the
/// previous handler.
std::optional<QImage> loadFrozenImage(const std::string& path);

/// How long reading a pipe or FIFO waits for its next bytes before it gives up.
inline constexpr int streamStallLimitMs = 5000;

/// The bytes of an image file, judged and read as loadFrozenImage reads them (a FIFO or pipe
/// included, no wait without bound, nothing beyond what its declared size can take). Nothing when
/// it cannot be read or is no image. Calls QImageReader: the one-thread-at-a-time rule applies.
std::optional<QByteArray> readImageFile(const std::string& path);

/// loadFrozenImage of bytes already read. The image of a raw frozen file lies on `bytes` (shared,
/// kept with it).
std::optional<QImage> decodeFrozenBytes(QByteArray bytes);

/// loadFrozenImage for each path, in order, two displays in about the time of one: the files
/// are mapped, or read and offered to the fast decoder, in parallel, then QImageReader takes the files it
/// declined one after another on the calling thread. Once one of them fails, the images after it
/// are not decoded and come back as nothing. The same one-thread-at-a-time rule applies.
std::vector<std::optional<QImage>> loadFrozenImages(const std::vector<std::string>& paths);

/// loadFrozenImages in two halves, so that the caller can work while the files decode: the
/// constructor starts reading them and the fast decoder on threads of their own and returns at
/// once; take() waits for those and does the rest on the calling thread (the rule above holds
/// for it). Destroyed untaken, it waits for the threads and drops their work.
class PendingImages {
public:
    explicit PendingImages(std::vector<std::string> paths);
    ~PendingImages();
    PendingImages(const PendingImages&) = delete;
    PendingImages& operator=(const PendingImages&) = delete;

    /// What loadFrozenImages would give; call once.
    std::vector<std::optional<QImage>> take();

private:
    struct State;
    std::unique_ptr<State> state;
};

/// QImageReader's decoding, behind the same limits and as quiet, of bytes that are already open
/// (a file, or a buffer in the fuzzer).
std::optional<QImage> decodeFrozenImage(QIODevice& device);

} // namespace FrozenImage
