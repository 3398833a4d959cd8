// fuzz_image: the frozen-image decoder on arbitrary bytes, read from memory.
#include "shot/FrozenImage.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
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
    if (const auto image = FrozenImage::decodeFrozenImage(buffer)) {
        // Read back the last pixel the decoder claims to have written.
        volatile QRgb corner = image->pixel(image->width() - 1, image->height() - 1);
        (void)corner;
    }
    return 0;
}
