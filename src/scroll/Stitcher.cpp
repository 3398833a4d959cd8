// Stitcher: exact row hashes place almost every frame; rows compared within a few levels place
// the rest. The image grows in memory reserved for its largest size and touched only as rows
// arrive, so stitching never copies what it has and never holds two images.
#include "scroll/Stitcher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/mman.h>

namespace Stitching {

FrameView FrameView::of(const QImage& image)
{
    return {reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(), image.height(),
            std::ptrdiff_t(image.bytesPerLine() / 4)};
}

/// Address space for the largest image, committed page by page as rows are written.
struct Stitcher::Buffer {
    void* base = MAP_FAILED;
    std::size_t bytes = 0;

    explicit Buffer(std::size_t size) : bytes(size)
    {
        base =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Buffer()
    {
        if (base != MAP_FAILED)
            ::munmap(base, bytes);
    }
    /// Hands the mapping to its new owner (the result image).
    void* release()
    {
        void* taken = base;
        base = MAP_FAILED;
        return taken;
    }
};

namespace {

constexpr std::uint64_t colourMask = 0x00ffffff00ffffffULL;

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

/// Four independent lanes, so that the multiplications overlap instead of waiting on each other.
std::uint64_t hashRow(const std::uint32_t* row, int width)
{
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ULL;
    std::uint64_t a = 1, b = 2, c = 3, d = 4;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t w[4];
        std::memcpy(w, row + x, sizeof w);
        a = (a ^ (w[0] & colourMask)) * k;
        b = (b ^ (w[1] & colourMask)) * k;
        c = (c ^ (w[2] & colourMask)) * k;
        d = (d ^ (w[3] & colourMask)) * k;
    }
    for (; x < width; ++x)
        a = (a ^ (row[x] & 0xffffffu)) * k;
    return mix(a ^ mix(b + 0x632be59bd9b4e019ULL) ^ mix(c * 3 + 1) ^ mix(d * 5 + 7));
}

std::uint32_t sumRow(const std::uint32_t* row, int width)
{
    std::uint32_t sum = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = row[x];
        sum += (p & 0xff) + ((p >> 8) & 0xff) + ((p >> 16) & 0xff);
    }
    return sum;
}

/// Rows a placement must share with the image: a quarter of the band, so that a few repeated
/// rows (blank lines, stripes) cannot place a frame on their own.
int minimumOverlap(int band)
{
    return std::max(8, band / 4);
}

/// Of two places that both match, the one nearer to where the last frame was; forward on a tie.
bool nearer(int candidate, std::optional<int> best, int viewTop)
{
    if (!best)
        return true;
    const int dc = std::abs(candidate - viewTop);
    const int db = std::abs(*best - viewTop);
    return dc < db || (dc == db && candidate > *best);
}

} // namespace

Stitcher::Stitcher(Limits limits) : limits(limits) {}

Stitcher::~Stitcher() = default;

std::uint32_t* Stitcher::imageRow(int y) const
{
    return static_cast<std::uint32_t*>(buffer->base) + std::ptrdiff_t(y) * frameWidth;
}

void Stitcher::hashRows(const FrameView& frame, std::vector<std::uint64_t>& out) const
{
    out.resize(std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        out[std::size_t(y)] = hashRow(frame.row(y), matchWidth);
}

Step Stitcher::add(const FrameView& frame)
{
    if (!buffer) {
        frameWidth = std::max(frame.width, 1);
        frameHeight = frame.height;
        const std::size_t rowBytes = std::size_t(frameWidth) * 4;
        maxRows =
            std::max(frameHeight, std::min(limits.maxHeight,
                                           int(std::min<std::size_t>(limits.maxBytes / rowBytes, 1 << 30))));
        buffer = std::make_unique<Buffer>(std::size_t(maxRows) * rowBytes);
        matchWidth = frameWidth;
        if (buffer->base == MAP_FAILED) {
            isFull = true;
            return Steps::Full{0};
        }
        hashRows(frame, frameHashes);
        appendRows(frame, 0, frameHeight);
        lastHashes = frameHashes;
        return Steps::Started{};
    }
    if (isFull)
        return Steps::Full{0};
    if (frame.width != frameWidth || frame.height != frameHeight)
        return Steps::NoMatch{};
    hashRows(frame, frameHashes);
    if (frameHashes == lastHashes)
        return Steps::Unchanged{};

    struct Band {
        int top;
        int bottom;
    };
    std::vector<Band> bands;
    if (!decided) {
        // The rows that stayed where they were while the rest moved are the fixed header and footer.
        int top = 0;
        while (top < frameHeight && frameHashes[std::size_t(top)] == lastHashes[std::size_t(top)])
            ++top;
        int bottom = frameHeight;
        while (bottom > top && frameHashes[std::size_t(bottom - 1)] == lastHashes[std::size_t(bottom - 1)])
            --bottom;
        // Only a thin stripe changed in place (a caret, a spinner): nothing scrolled.
        if (bottom - top < std::min(16, frameHeight))
            return Steps::Unchanged{};
        bands.push_back({top, bottom});
    } else {
        // Blank rows next to a header or footer looked fixed while the first frames scrolled over
        // them; once they change they are content again, if the frame then matches with them.
        int top = 0;
        while (top < header && frameHashes[std::size_t(top)] == lastHashes[std::size_t(top)])
            ++top;
        int bottom = frameHeight;
        while (bottom > frameHeight - footer &&
               frameHashes[std::size_t(bottom - 1)] == lastHashes[std::size_t(bottom - 1)])
            --bottom;
        if (top != header || bottom != frameHeight - footer)
            bands.push_back({top, bottom});
        bands.push_back({header, frameHeight - footer});
    }

    std::optional<int> placed;
    Band used{};
    for (const Band& band : bands) {
        int end = contentEnd - (decided ? 0 : frameHeight - band.bottom);
        // Rows leaving the footer continue the content of the frame that reached furthest down.
        const int joining = decided ? band.bottom - (frameHeight - footer) : 0;
        for (int i = 0; i < joining; ++i) {
            const std::uint32_t* row = footerPixels.data() + std::size_t(i) * std::size_t(frameWidth);
            std::memcpy(imageRow(end), row, std::size_t(frameWidth) * 4);
            imageHashes.resize(std::size_t(end));
            imageHashes.push_back(hashRow(row, matchWidth));
            ++end;
        }
        placed = place(frame, band.top, band.bottom, end);
        if (placed) {
            used = band;
            if (joining > 0) {
                footerPixels.erase(footerPixels.begin(),
                                   footerPixels.begin() + std::ptrdiff_t(joining) * frameWidth);
                footerRows -= std::size_t(joining);
                contentEnd = end;
            }
            break;
        }
        imageHashes.resize(std::size_t(contentEnd));
        if (imageSums.size() > std::size_t(contentEnd))
            imageSums.resize(std::size_t(contentEnd));
    }
    if (!placed) {
        // A scrollbar's thumb at the right edge moves with the content and makes every row
        // differ: from now on the rows are matched without those columns.
        if (matchWidth == frameWidth && frameWidth > 4 * scrollbarWidth) {
            matchWithoutScrollbar();
            return add(frame);
        }
        return Steps::NoMatch{};
    }
    const int top = used.top;
    const int bottom = used.bottom;

    if (!decided) {
        decided = true;
        const int end = contentEnd - (frameHeight - bottom);
        // The first frame's fixed bottom rows leave the content and end the image instead.
        footerRows = std::size_t(frameHeight - bottom);
        footerPixels.assign(imageRow(end), imageRow(end) + footerRows * std::size_t(frameWidth));
        contentEnd = end;
        imageHashes.resize(std::size_t(end));
        if (imageSums.size() > std::size_t(end))
            imageSums.resize(std::size_t(end));
    }
    header = top;
    footer = frameHeight - bottom;
    const int previousTop = viewTop;
    viewTop = *placed;
    lastHashes = frameHashes;

    const int from = std::max(top, contentEnd - viewTop);
    if (from >= bottom)
        return viewTop == previousTop ? Step(Steps::Unchanged{}) : Step(Steps::Revisited{});
    const int room = maxRows - footer - contentEnd;
    const int rows = std::min(bottom - from, room);
    appendRows(frame, from, from + rows);
    keepFooter(frame);
    if (rows < bottom - from) {
        isFull = true;
        return Steps::Full{rows};
    }
    return Steps::Appended{rows};
}

std::optional<int> Stitcher::place(const FrameView& frame, int top, int bottom, int end)
{
    const int band = bottom - top;
    // Near the last frame first: a frame overlapping it is where a scroll step leads.
    if (auto near = placeExact(top, bottom, end, viewTop - band, viewTop + band))
        return near;
    // Anywhere: after frames that matched nowhere, the view may have moved further.
    if (auto anywhere = placeExact(top, bottom, end, top - bottom, end - top))
        return anywhere;
    return placeNoisy(frame, top, bottom, end);
}

std::optional<int> Stitcher::placeExact(int top, int bottom, int end, int from, int to) const
{
    const int need = minimumOverlap(bottom - top);
    std::optional<int> best;
    for (int p = from; p <= to; ++p) {
        const int y0 = std::max(top, top - p);
        const int y1 = std::min(bottom, end - p);
        if (y1 - y0 < need)
            continue;
        bool same = true;
        for (int y = y0; y < y1 && same; ++y)
            same = frameHashes[std::size_t(y)] == imageHashes[std::size_t(p + y)];
        if (same && nearer(p, best, viewTop))
            best = p;
    }
    return best;
}

bool Stitcher::rowsClose(const std::uint32_t* a, const std::uint32_t* b) const
{
    for (int x = 0; x < frameWidth; ++x) {
        const std::uint32_t p = a[x];
        const std::uint32_t q = b[x];
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((p >> shift) & 0xff) - int((q >> shift) & 0xff);
            if (d > noiseTolerance || d < -noiseTolerance)
                return false;
        }
    }
    return true;
}

std::optional<int> Stitcher::placeNoisy(const FrameView& frame, int top, int bottom, int end)
{
    frameSums.resize(std::size_t(frameHeight));
    for (int y = top; y < bottom; ++y)
        frameSums[std::size_t(y)] = sumRow(frame.row(y), frameWidth);
    for (int y = int(imageSums.size()); y < end; ++y)
        imageSums.push_back(sumRow(imageRow(y), frameWidth));

    // Row sums rank the places cheaply; the few best are then compared pixel by pixel.
    const int band = bottom - top;
    const int need = minimumOverlap(band);
    const std::int64_t rowLimit = std::int64_t(noiseTolerance) * 3 * frameWidth;
    struct Candidate {
        int p;
        double cost;
    };
    std::vector<Candidate> candidates;
    for (int p = top - bottom; p <= end - top; ++p) {
        const int y0 = std::max(top, top - p);
        const int y1 = std::min(bottom, end - p);
        if (y1 - y0 < need)
            continue;
        std::int64_t total = 0;
        bool close = true;
        for (int y = y0; y < y1 && close; ++y) {
            const std::int64_t d = std::llabs(std::int64_t(frameSums[std::size_t(y)]) -
                                              std::int64_t(imageSums[std::size_t(p + y)]));
            close = d <= rowLimit;
            total += d;
        }
        if (close)
            candidates.push_back({p, double(total) / (y1 - y0)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    constexpr std::size_t checked = 4;
    if (candidates.size() > checked)
        candidates.resize(checked);
    std::optional<int> best;
    for (const Candidate& candidate : candidates) {
        const int p = candidate.p;
        const int y0 = std::max(top, top - p);
        const int y1 = std::min(bottom, end - p);
        bool close = true;
        for (int y = y0; y < y1 && close; ++y)
            close = rowsClose(frame.row(y), imageRow(p + y));
        if (close && nearer(p, best, viewTop))
            best = p;
    }
    return best;
}

void Stitcher::matchWithoutScrollbar()
{
    matchWidth = frameWidth - scrollbarWidth;
    for (int y = 0; y < contentEnd; ++y)
        imageHashes[std::size_t(y)] = hashRow(imageRow(y), matchWidth);
    // The last frame used, as the image holds it: the fixed rows, and its rows of the content.
    for (int y = 0; y < frameHeight; ++y) {
        std::uint64_t hash = 0;
        if (!decided || y < header)
            hash = imageHashes[std::size_t(y)];
        else if (y >= frameHeight - footer)
            hash = hashRow(footerPixels.data() +
                               std::size_t(y - (frameHeight - footer)) * std::size_t(frameWidth),
                           matchWidth);
        else if (viewTop + y < contentEnd)
            hash = imageHashes[std::size_t(viewTop + y)];
        lastHashes[std::size_t(y)] = hash;
    }
}

void Stitcher::appendRows(const FrameView& frame, int from, int to)
{
    for (int y = from; y < to; ++y) {
        const std::uint32_t* source = frame.row(y);
        std::uint32_t* target = imageRow(contentEnd);
        // Opaque, as an RGB32 image must be, whatever the byte above the colour held.
        for (int x = 0; x < frameWidth; ++x)
            target[x] = source[x] | 0xff000000u;
        imageHashes.push_back(frameHashes[std::size_t(y)]);
        ++contentEnd;
    }
}

void Stitcher::keepFooter(const FrameView& frame)
{
    for (int i = 0; i < footer; ++i) {
        const std::uint32_t* source = frame.row(frameHeight - footer + i);
        std::uint32_t* target = footerPixels.data() + std::size_t(i) * std::size_t(frameWidth);
        for (int x = 0; x < frameWidth; ++x)
            target[x] = source[x] | 0xff000000u;
    }
}

QImage Stitcher::contentView() const
{
    if (!buffer || contentEnd == 0)
        return {};
    return QImage(static_cast<const uchar*>(buffer->base), frameWidth, contentEnd, qsizetype(frameWidth) * 4,
                  QImage::Format_RGB32);
}

QImage Stitcher::footerView() const
{
    if (footerRows == 0)
        return {};
    return QImage(reinterpret_cast<const uchar*>(footerPixels.data()), frameWidth, int(footerRows),
                  qsizetype(frameWidth) * 4, QImage::Format_RGB32);
}

QImage Stitcher::result()
{
    if (!buffer || contentEnd == 0)
        return {};
    // The buffer has room for the footer: the limit counts it.
    if (!footerPixels.empty())
        std::memcpy(imageRow(contentEnd), footerPixels.data(), footerPixels.size() * 4);
    const int rows = contentEnd + int(footerRows);
    const std::size_t bytes = buffer->bytes;
    void* pixels = buffer->release();
    buffer.reset();
    QImage image(
        static_cast<uchar*>(pixels), frameWidth, rows, qsizetype(frameWidth) * 4, QImage::Format_RGB32,
        [](void* info) {
            // The mapping's address travels with its length; QImage hands back only the info.
            auto* mapping = static_cast<std::pair<void*, std::size_t>*>(info);
            ::munmap(mapping->first, mapping->second);
            delete mapping;
        },
        new std::pair<void*, std::size_t>(pixels, bytes));
    frameWidth = frameHeight = maxRows = contentEnd = viewTop = header = footer = matchWidth = 0;
    decided = isFull = false;
    imageHashes.clear();
    imageSums.clear();
    lastHashes.clear();
    footerPixels.clear();
    footerRows = 0;
    return image;
}

} // namespace Stitching
