// fuzz_image: the frozen-image decoder on arbitrary bytes, read from memory.
#include "png/FrozenImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder points standard error at /dev/null while it runs: a sanitizer report from
    // inside a decoder goes to a copy of the real one instead.
    const int reportFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (reportFd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(reportFd)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    // Sizes the decoder accepts but takes seconds to fill (hundreds of megabytes) are legitimate
    // and only slow the search down: a GIF's logical screen or a stated size over 16 million
    // pixels is left out. The bounds beyond that are tested by the unit tests.
    if (size >= 10 && std::memcmp(data, "GIF", 3) == 0 &&
        qint64(data[6] | data[7] << 8) * qint64(data[8] | data[9] << 8) > (qint64(1) << 24))
        return 0;
    {
        QImageReader reader(&buffer);
        const QSize stated = reader.size();
        if (stated.isValid() && qint64(stated.width()) * stated.height() > (qint64(1) << 24))
            return 0;
        buffer.seek(0);
    }
    if (const auto image = FrozenImage::decodeFrozenImage(buffer)) {
        // Read back the last pixel the decoder claims to have written.
        volatile QRgb corner = image->pixel(image->width() - 1, image->height() - 1);
        (void)corner;
    }
    return 0;
}
