// FrozenImage: raw frozen files mapped, and the fast PNG decoder, in parallel over the files; then
// QImageReader behind limits, one file at a time, with the decoders' complaints caught and kept
// quiet.
#include "png/FrozenImage.h"

#include "png/FrozenRaw.h"
#include "png/ImageMemory.h"
#include "png/PngCodec.h"
#include "png/ReadBudget.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace FrozenImage {
namespace {

// Qt's image decoders and QImageIOHandler log under this category and those below it.
constexpr std::string_view decoderCategory = "qt.gui.imageio";

bool isDecoderCategory(const char* name)
{
    return name && std::string_view(name).starts_with(decoderCategory);
}

/// Set while a decode runs: the thread that decodes and what its decoder said.
struct DecodeWatch {
    std::thread::id thread = std::this_thread::get_id();
    bool damaged = false;
};

std::atomic<DecodeWatch*> activeWatch{nullptr};
std::atomic<QtMessageHandler> previousHandler{nullptr};
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void watchMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    DecodeWatch* watch = activeWatch.load();
    if (!watch || std::this_thread::get_id() != watch->thread) {
        if (const QtMessageHandler forward = previousHandler.load())
            forward(type, context, message);
        return;
    }
    // Qt passes libpng's recoverable complaints (a bad CRC on a text chunk, a broken colour
    // profile chunk) as info, and the JPEG decoder's "Corrupt JPEG data" / "Premature end of
    // JPEG file" as warnings: for those it still hands back an image, grey where data was
    // missing. Warnings of other categories (qt.gui.icc on a profile Qt cannot use) say nothing
    // about the pixels.
    if (type != QtDebugMsg && type != QtInfoMsg && isDecoderCategory(context.category))
        watch->damaged = true;
}

void leaveCategoryAsItIs(QLoggingCategory*) {}

// The decoders' warnings are the only sign of a damaged JPEG, so logging rules that switch them
// off (QT_LOGGING_RULES="*=false") must not switch off the check.
void keepDecoderWarnings(QLoggingCategory* category)
{
    previousFilter(category);
    if (isDecoderCategory(category->categoryName())) {
        category->setEnabled(QtWarningMsg, true);
        category->setEnabled(QtCriticalMsg, true);
    }
}

/// For the length of one decode: our allocation limit, the decoders' messages caught, and
/// standard error pointed at /dev/null. Everything is put back as it was on destruction.
class QuietDecode {
public:
    QuietDecode()
    {
        previousLimit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(allocationLimitMB);
        // installFilter runs the new filter before it returns the old one, which ours chains to.
        previousFilter = QLoggingCategory::installFilter(leaveCategoryAsItIs);
        QLoggingCategory::installFilter(keepDecoderWarnings);
        activeWatch.store(&watch);
        previousHandler.store(qInstallMessageHandler(watchMessage));

        std::fflush(stderr);
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink >= 0) {
            savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
            if (savedStderr >= 0)
                ::dup2(sink, STDERR_FILENO);
            ::close(sink);
        }
    }

    ~QuietDecode()
    {
        if (savedStderr >= 0) {
            std::fflush(stderr);
            ::dup2(savedStderr, STDERR_FILENO);
            ::close(savedStderr);
        }
        qInstallMessageHandler(previousHandler.load());
        activeWatch.store(nullptr);
        QLoggingCategory::installFilter(previousFilter);
        QImageReader::setAllocationLimit(previousLimit);
    }

    QuietDecode(const QuietDecode&) = delete;
    QuietDecode& operator=(const QuietDecode&) = delete;

    bool decoderComplained() const { return watch.damaged; }

private:
    DecodeWatch watch;
    int previousLimit = 0;
    int savedStderr = -1;
};

bool withinBounds(QSize size)
{
    return size.width() <= maxSide && size.height() <= maxSide;
}

/// A stated size that fits the sides and, at four bytes a pixel, the decoders' allocation limit.
bool withinBudget(QSize size)
{
    return size.width() >= 0 && size.height() >= 0 &&
           ReadBudget::withinLimits(std::uint64_t(std::max(size.width(), 1)),
                                    std::uint64_t(std::max(size.height(), 1)));
}

} // namespace

std::optional<QImage> decodeFrozenImage(QIODevice& device)
{
    QuietDecode quiet;
    QImageReader reader(&device);
    // The bytes decide the format, never a file name; and the stored pixels are the image,
    // as the host wrote them, without applying an orientation tag.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);

    // Formats that state their size up front are refused before anything is allocated; the
    // others meet the allocation limit inside the decoder and the same check afterwards.
    const QSize stated = reader.size();
    if (stated.isValid() && !withinBudget(stated))
        return std::nullopt;
    // A GIF is decoded onto an image of its logical screen, a size of its own that the frame
    // sizes stated above leave out: ten bytes can otherwise ask for a gigabyte and seconds of work.
    if (reader.format() == "gif") {
        const QByteArray head = device.peek(10);
        const auto field = [&](int at) { return int(quint8(head[at])) | int(quint8(head[at + 1])) << 8; };
        if (head.size() == 10 && !withinBudget({field(6), field(8)}))
            return std::nullopt;
    }

    QImage image = reader.read();
    if (image.isNull() || quiet.decoderComplained() || !withinBounds(image.size()))
        return std::nullopt;
    return image;
}

namespace {

/// The most bytes read of any file: the decoders' allocation limit.
constexpr qint64 readWholeLimit = qint64(allocationLimitMB) << 20;
static_assert(ReadBudget::ceiling == std::uint64_t(readWholeLimit));

/// An open file and the bytes read from its start so far.
struct Source {
    int fd = -1;
    /// A regular file: reads block, and its size says how much to allocate. Otherwise a pipe,
    /// FIFO or device, opened non-blocking.
    bool regular = false;
    qint64 fileSize = 0;
    QByteArray bytes;
    /// The file ended before `bytes` reached what was asked.
    bool ended = false;

    Source() = default;
    Source(Source&& other) noexcept
        : fd(std::exchange(other.fd, -1)), regular(other.regular), fileSize(other.fileSize),
          bytes(std::move(other.bytes)), ended(other.ended)
    {
    }
    Source& operator=(Source&& other) noexcept
    {
        std::swap(fd, other.fd);
        regular = other.regular;
        fileSize = other.fileSize;
        bytes.swap(other.bytes);
        ended = other.ended;
        return *this;
    }
    ~Source() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    /// Reads on until `bytes` holds `limit` bytes or the file ends. False when a read fails, or a
    /// stream's writer stops sending for streamStallLimitMs: a FIFO that no program has open for
    /// writing reads as ended at once.
    bool readUpTo(qint64 limit)
    {
        limit = std::min(limit, readWholeLimit);
        qsizetype have = bytes.size();
        if (ended || have >= limit)
            return true;
        // A regular file's size is known (read on past it, in case it grows); a stream grows as it
        // sends.
        const qint64 first = regular ? std::min(limit, std::max<qint64>(fileSize, have + 1))
                                     : std::min(limit, std::max<qint64>(qint64(have) * 2, 1 << 16));
        bytes.resize(qsizetype(first));
        if (first >= qint64(8) << 20)
            ImageMemory::adviseHugePages(bytes.data(), std::size_t(bytes.size()));
        bool ok = true;
        while (have < limit) {
            if (have == bytes.size())
                bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, limit)));
            const ssize_t got = ::read(fd, bytes.data() + have, std::size_t(bytes.size() - have));
            if (got > 0) {
                have += got;
                continue;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || regular) {
                ok = false;
                break;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, streamStallLimitMs);
            if (polled == 0 || (polled < 0 && errno != EINTR)) {
                ok = false;
                break;
            }
        }
        bytes.truncate(have);
        return ok;
    }

    /// The bytes read so far, as the header judge takes them.
    ReadBudget::Judgement judge() const
    {
        return ReadBudget::judgeHead(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                     std::size_t(bytes.size()));
    }
};

/// Opens path by its bytes (argv need not be UTF-8; QFile::decodeName does not give such bytes
/// back) without waiting, and reads its head: opening a FIFO for reading otherwise waits for a
/// writer, for ever if none comes. A regular file's descriptor blocks again as usual. Nothing
/// when it cannot be opened or its head cannot be read.
std::optional<Source> openWithHead(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    Source source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(source.fd, &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    source.regular = S_ISREG(info.st_mode);
    source.fileSize = info.st_size;
    if (source.regular)
        ::fcntl(source.fd, F_SETFL, ::fcntl(source.fd, F_GETFL) & ~O_NONBLOCK);
    if (!source.readUpTo(qint64(ReadBudget::headBytes)))
        return std::nullopt;
    return source;
}

/// What QImageReader makes of a head that is neither a raw file nor a PNG: the bytes worth reading
/// once it recognises the format and the size it declares fits the limits; nothing for what no
/// handler recognises. A format known by its signature whose size the first head does not hold
/// gets a longer head; a file that states no size there either (a signature followed by zeros)
/// is no image. Quiet, and on the calling thread, as decoding is.
std::optional<qint64> readerBudget(Source& source)
{
    for (;;) {
        std::optional<QuietDecode> quiet(std::in_place);
        QBuffer buffer(&source.bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        const QByteArray format = reader.format();
        if (format.isEmpty() || !reader.canRead())
            return std::nullopt;
        const QSize stated = reader.size();
        if (stated.isValid()) {
            if (!withinBudget(stated))
                return std::nullopt;
            const bool text =
                format == "xpm" || format == "xbm" || format == "ppm" || format == "pgm" || format == "pbm";
            return qint64(ReadBudget::forDeclaredSize(stated.width(), stated.height(), text));
        }
        if (source.ended || source.bytes.size() >= qsizetype(ReadBudget::longHeadBytes))
            return std::nullopt;
        quiet.reset();
        if (!source.readUpTo(qint64(ReadBudget::longHeadBytes)))
            return std::nullopt;
    }
}

/// One file after the parallel part of loading: decoded there, or what QImageReader needs to try
/// it: all its bytes worth reading, or a head it has yet to judge with the file still open.
/// Neither when it could not be read or is no image.
struct Attempt {
    std::optional<QImage> image;
    std::optional<QByteArray> bytes;
    std::optional<Source> unjudged;
};

/// Where the pixels of a raw frozen file in `data` lie: nothing when its header is not one we
/// take, its size is beyond the limits, or its pixels are cut short (bytes after them are fine).
std::optional<FrozenRaw::Layout> rawLayout(const uchar* data, std::size_t size)
{
    const auto layout = FrozenRaw::parseHeader(data, size);
    if (!layout || !withinBudget({layout->width, layout->height}))
        return std::nullopt;
    const std::uint64_t pixelBytes = std::uint64_t(layout->width) * std::uint64_t(layout->height) * 4;
    if (size - layout->dataOffset < pixelBytes)
        return std::nullopt;
    return layout;
}

/// A file mapped read-only.
struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
};

void unmap(void* mapping)
{
    const auto* m = static_cast<Mapping*>(mapping);
    ::munmap(m->address, m->length);
    delete m;
}

/// The first `length` bytes of the regular file behind fd mapped read-only and shared with the
/// file: nothing when the file system does not map it, for the caller to read it instead.
std::optional<Mapping> mapStart(int fd, std::size_t length)
{
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return std::nullopt;
    return Mapping{address, length};
}

/// The image of a mapped raw frozen file, its pixels where the mapping holds them: the mapping
/// goes with the image's last copy. Nothing (the mapping gone at once) when it is no such file.
std::optional<QImage> mappedImage(Mapping mapping)
{
    const auto* data = static_cast<const uchar*>(mapping.address);
    const auto layout = rawLayout(data, mapping.length);
    if (!layout) {
        ::munmap(mapping.address, mapping.length);
        return std::nullopt;
    }
    auto* owner = new Mapping(mapping);
    QImage image(data + layout->dataOffset, layout->width, layout->height, qsizetype(layout->width) * 4,
                 QImage::Format_RGB32, unmap, owner);
    if (image.isNull()) {
        unmap(owner);
        return std::nullopt;
    }
    return image;
}

void releaseBytes(void* bytes)
{
    delete static_cast<QByteArray*>(bytes);
}

/// The image of a raw frozen file read into memory, on the bytes themselves (kept with the
/// image), or a copy where they do not lie on a 4-byte boundary.
std::optional<QImage> rawImageOf(QByteArray bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const auto layout = rawLayout(data, std::size_t(bytes.size()));
    if (!layout)
        return std::nullopt;
    const QSize size(layout->width, layout->height);
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    if (reinterpret_cast<std::uintptr_t>(data + layout->dataOffset) % 4 != 0) {
        QImage copy = ImageMemory::allocate(size, QImage::Format_RGB32);
        if (copy.isNull())
            return std::nullopt;
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(copy.scanLine(y), data + layout->dataOffset + y * bytesPerLine,
                        std::size_t(bytesPerLine));
        return copy;
    }
    // The bytes stay where they are: moving an array moves only its handle.
    auto* owner = new QByteArray(std::move(bytes));
    QImage image(reinterpret_cast<const uchar*>(owner->constData()) + layout->dataOffset, size.width(),
                 size.height(), bytesPerLine, QImage::Format_RGB32, releaseBytes, owner);
    if (image.isNull()) {
        releaseBytes(owner);
        return std::nullopt;
    }
    return image;
}

bool isPam(const QByteArray& bytes)
{
    return FrozenRaw::isPam(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            std::size_t(bytes.size()));
}

/// The bytes of a raw file or PNG that its header says are worth reading, read; nothing when
/// a read fails.
std::optional<QByteArray> readJudged(Source& source, std::uint64_t budget)
{
    const bool ok = source.readUpTo(qint64(budget));
    source.close();
    if (!ok)
        return std::nullopt;
    return std::move(source.bytes);
}

/// The thread-safe half of loading: open, judge the head, map or read what it says, and the
/// fast decoder.
Attempt tryFast(const std::string& path)
{
    Attempt attempt;
    std::optional<Source> source = openWithHead(path);
    if (!source)
        return attempt;
    const ReadBudget::Judgement judged = source->judge();
    switch (judged.kind) {
    case ReadBudget::Kind::noImage:
        return attempt;
    case ReadBudget::Kind::other:
        attempt.unjudged = std::move(source);
        return attempt;
    case ReadBudget::Kind::raw:
        // A raw frozen file is used where it lies: a regular file holding all of its pixels is
        // mapped as far as they go.
        if (source->regular) {
            if (source->fileSize < qint64(judged.bytes))
                return attempt;
            if (const auto mapping = mapStart(source->fd, std::size_t(judged.bytes))) {
                attempt.image = mappedImage(*mapping);
                return attempt;
            }
        }
        if (auto bytes = readJudged(*source, judged.bytes))
            attempt.image = rawImageOf(std::move(*bytes));
        return attempt;
    case ReadBudget::Kind::png:
        attempt.bytes = readJudged(*source, judged.bytes);
        if (!attempt.bytes)
            return attempt;
        attempt.image = PngCodec::decode(reinterpret_cast<const uchar*>(attempt.bytes->constData()),
                                         std::size_t(attempt.bytes->size()), {maxSide, readWholeLimit});
        if (attempt.image)
            attempt.bytes.reset();
        return attempt;
    }
    return attempt;
}

/// The bytes worth reading of a head QImageReader has yet to judge, read; nothing when it is no
/// image or a read fails.
std::optional<QByteArray> judgeAndRead(Source& source)
{
    const std::optional<qint64> budget = readerBudget(source);
    if (!budget) {
        source.close();
        return std::nullopt;
    }
    return readJudged(source, std::uint64_t(*budget));
}

/// The rest, on the calling thread: QImageReader judges what the fast half could not, and decodes
/// where the fast decoder declined.
std::optional<QImage> finish(Attempt& attempt)
{
    if (attempt.image)
        return std::move(attempt.image);
    if (attempt.unjudged) {
        attempt.bytes = judgeAndRead(*attempt.unjudged);
        attempt.unjudged.reset();
    }
    if (!attempt.bytes)
        return std::nullopt;
    QBuffer buffer(&*attempt.bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeFrozenImage(buffer);
}

} // namespace

std::optional<QByteArray> readImageFile(const std::string& path)
{
    std::optional<Source> source = openWithHead(path);
    if (!source)
        return std::nullopt;
    const ReadBudget::Judgement judged = source->judge();
    switch (judged.kind) {
    case ReadBudget::Kind::noImage:
        return std::nullopt;
    case ReadBudget::Kind::other:
        return judgeAndRead(*source);
    case ReadBudget::Kind::raw:
    case ReadBudget::Kind::png:
        return readJudged(*source, judged.bytes);
    }
    return std::nullopt;
}

std::optional<QImage> decodeFrozenBytes(QByteArray bytes)
{
    if (isPam(bytes))
        return rawImageOf(std::move(bytes));
    Attempt attempt;
    attempt.image = PngCodec::decode(reinterpret_cast<const uchar*>(bytes.constData()),
                                     std::size_t(bytes.size()), {maxSide, readWholeLimit});
    if (!attempt.image)
        attempt.bytes = std::move(bytes);
    return finish(attempt);
}

std::optional<QImage> loadFrozenImage(const std::string& path)
{
    Attempt attempt = tryFast(path);
    return finish(attempt);
}

struct PendingImages::State {
    std::vector<std::string> paths;
    std::vector<Attempt> attempts;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;

    void work()
    {
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
            attempts[i] = tryFast(paths[i]);
    }

    void join()
    {
        // Whatever no thread could be started for is done here.
        work();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }
};

PendingImages::PendingImages(std::vector<std::string> paths) : state(std::make_unique<State>())
{
    state->paths = std::move(paths);
    state->attempts.resize(state->paths.size());
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (std::size_t i = 0; i < std::min(cores, state->paths.size()); ++i)
            state->threads.emplace_back([s = state.get()] { s->work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the threads there are, or take(), do the rest.
    }
}

PendingImages::~PendingImages()
{
    state->join();
}

std::vector<std::optional<QImage>> PendingImages::take()
{
    state->join();
    std::vector<std::optional<QImage>> images(state->paths.size());
    bool stopped = false;
    for (std::size_t i = 0; i < state->attempts.size(); ++i) {
        Attempt& attempt = state->attempts[i];
        if (!stopped) {
            images[i] = finish(attempt);
            stopped = !images[i];
        }
        attempt = Attempt{};
    }
    return images;
}

std::vector<std::optional<QImage>> loadFrozenImages(const std::vector<std::string>& paths)
{
    return PendingImages(paths).take();
}

} // namespace FrozenImage
