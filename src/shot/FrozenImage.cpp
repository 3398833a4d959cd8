// FrozenImage: QImageReader behind limits, with the decoders' complaints caught and kept quiet.
#include "shot/FrozenImage.h"

#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <thread>
#include <unistd.h>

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
    if (stated.isValid() && !withinBounds(stated))
        return std::nullopt;

    QImage image = reader.read();
    if (image.isNull() || quiet.decoderComplained() || !withinBounds(image.size()))
        return std::nullopt;
    return image;
}

std::optional<QImage> loadFrozenImage(const std::string& path)
{
    // The path is bytes from argv and need not be UTF-8; QFile::decodeName does not give such
    // bytes back, so the file is opened by its bytes and handed to QFile.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return decodeFrozenImage(file);
}

} // namespace FrozenImage
