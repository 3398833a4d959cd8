// fuzz_png: the fast PNG decoder on arbitrary bytes, against QImageReader: whatever it takes, Qt
// must take too and make the same image of. What it takes is then encoded with either setting of
// the writer and read back with the same pixels. The mutator keeps chunk checksums right and half the time
// mutates the inflated rows, so that mutations get past the checksums and the deflate stream into the
// filters.
#include "png/FrozenImage.h"
#include "png/PngCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <unistd.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

int reportFd = -1;

quint32 bigEndian32(const uint8_t* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

QByteArray bigEndianBytes(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

quint32 crc32(const uint8_t* data, size_t size)
{
    quint32 c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

/// Rewrites the CRC of every whole chunk after the signature.
void fixChecksums(uint8_t* data, size_t size)
{
    for (size_t at = 8; at + 12 <= size;) {
        const quint32 length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        const quint32 crc = crc32(data + at + 4, 4 + size_t(length));
        const QByteArray bytes = bigEndianBytes(crc);
        std::memcpy(data + at + 8 + length, bytes.constData(), 4);
        at += 12 + size_t(length);
    }
}

QByteArray chunk(const char* type, const QByteArray& body)
{
    const QByteArray typed = QByteArray(type, 4) + body;
    return bigEndianBytes(quint32(body.size())) + typed +
           bigEndianBytes(crc32(reinterpret_cast<const uint8_t*>(typed.constData()), size_t(typed.size())));
}

/// The file with its run of IDATs inflated, mutated, deflated again and cut into one or two
/// chunks; nothing when it has no such run or the stream does not inflate.
std::optional<size_t> mutateRows(uint8_t* data, size_t size, size_t maxSize, unsigned seed)
{
    if (size < 8 + 25)
        return std::nullopt;
    size_t at = 8, first = 0, last = 0;
    QByteArray stream;
    quint64 expected = 0;
    for (; at + 12 <= size;) {
        const quint32 length = bigEndian32(data + at);
        if (length > size - at - 12)
            return std::nullopt;
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
            const quint64 channels = data[at + 8 + 9] == 6 ? 4 : 3;
            expected = quint64(bigEndian32(data + at + 8 + 4)) * (1 + bigEndian32(data + at + 8) * channels);
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (first == 0)
                first = at;
            else if (last != at)
                return std::nullopt;
            stream += QByteArray(reinterpret_cast<const char*>(type + 4), qsizetype(length));
            last = at + 12 + length;
        }
        at += 12 + size_t(length);
    }
    if (first == 0 || expected == 0 || expected > (1u << 20))
        return std::nullopt;
    QByteArray rows = qUncompress(bigEndianBytes(quint32(expected)) + stream);
    if (rows.isEmpty())
        return std::nullopt;
    const qsizetype room = rows.size() + 64;
    rows.resize(room);
    rows.resize(qsizetype(
        LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(rows.data()), size_t(room - 64), size_t(room))));
    const QByteArray deflated = qCompress(rows, int(seed % 10)).mid(4);
    const qsizetype cut = deflated.isEmpty() ? 0 : qsizetype(seed % quint32(deflated.size()));
    QByteArray idats = chunk("IDAT", deflated.left(cut)) + chunk("IDAT", deflated.mid(cut));
    if (seed % 3 == 0)
        idats = chunk("IDAT", deflated);
    const QByteArray result = QByteArray(reinterpret_cast<const char*>(data), qsizetype(first)) + idats +
                              QByteArray(reinterpret_cast<const char*>(data + last), qsizetype(size - last));
    if (size_t(result.size()) > maxSize)
        return std::nullopt;
    std::memcpy(data, result.constData(), size_t(result.size()));
    return size_t(result.size());
}

[[noreturn]] void mismatch(const char* what)
{
    // Standard error may point at /dev/null after a Qt decode; the copy taken at start does not.
    if (reportFd >= 0) {
        const std::string line = std::string("fuzz_png: ") + what + "\n";
        (void)::write(reportFd, line.data(), line.size());
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The Qt decoder points standard error at /dev/null while it runs: a sanitizer report from
    // inside it goes to a copy of the real one instead.
    reportFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (reportFd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(reportFd)));
    // The mutator's qUncompress complains about every stream it cannot inflate.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    if (seed % 2 == 0) {
        if (const auto mutated = mutateRows(data, size, maxSize, seed / 2))
            return *mutated;
    }
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Mostly keep the checksums right; sometimes leave them as the mutation made them.
    if (seed % 7 != 0)
        fixChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PngCodec::DecodeLimits limits{FrozenImage::maxSide, qint64(FrozenImage::allocationLimitMB) << 20};
    const auto fast = PngCodec::decode(data, size, limits);
    if (!fast)
        return 0;

    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    const auto qt = FrozenImage::decodeFrozenImage(buffer);
    if (!qt)
        mismatch("taken by the fast decoder, refused by QImageReader");
    if (fast->format() != qt->format())
        mismatch("formats differ");
    if (*fast != *qt)
        mismatch("pixels differ");
    if (fast->colorSpace() != qt->colorSpace())
        mismatch("colour spaces differ");
    if (fast->dotsPerMeterX() != qt->dotsPerMeterX() || fast->dotsPerMeterY() != qt->dotsPerMeterY())
        mismatch("resolutions differ");
    if (fast->offset() != qt->offset() || fast->textKeys() != qt->textKeys())
        mismatch("offsets or texts differ");

    // Both settings of the writer: compressed, and stored as the frozen images are.
    for (const PngCodec::Compression compression :
         {PngCodec::Compression::fast, PngCodec::Compression::stored}) {
        const auto png = PngCodec::encode(*fast, compression);
        if (!png)
            mismatch("the decoded image does not encode");
        auto again =
            PngCodec::decode(reinterpret_cast<const uchar*>(png->constData()), std::size_t(png->size()));
        if (!again)
            mismatch("the encoded image does not read back");
        again->setColorSpace(fast->colorSpace()); // the encoder writes no colour space
        if (*again != *fast)
            mismatch("the encoded image reads back different");
    }
    return 0;
}
