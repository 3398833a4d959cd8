// Stitcher: lays the frames of a scrolling capture one below the other into one tall image, each
// placed where its rows match what is already stitched. Pure: no desktop, no painting, no timers.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Stitching {

/// One frame of the selection as it is on screen: 32-bit pixels (the byte above the colour is
/// ignored), rows `stride` pixels apart. Not owned; read only during Stitcher::add.
struct FrameView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    const std::uint32_t* row(int y) const { return pixels + std::ptrdiff_t(y) * stride; }
    /// A view of a 32-bit image (RGB32, ARGB32 and their premultiplied forms).
    static FrameView of(const QImage& image);
};

/// What one frame did to the stitched image.
namespace Steps {
/// The first frame: the image is that frame.
struct Started {
    bool operator==(const Started&) const = default;
};
/// New rows below what was stitched.
struct Appended {
    int rows = 0;
    bool operator==(const Appended&) const = default;
};
/// The same picture as the frame before (nothing scrolled, or only fixed rows changed).
struct Unchanged {
    bool operator==(const Unchanged&) const = default;
};
/// The frame shows rows that are stitched already (scrolled back, or not far enough).
struct Revisited {
    bool operator==(const Revisited&) const = default;
};
/// The frame matches nowhere (the content changed, or it scrolled too far in one step); it is
/// not used, and the next frames are matched against the last one that was.
struct NoMatch {
    bool operator==(const NoMatch&) const = default;
};
/// The image has reached its limits; `rows` were still appended by this frame.
struct Full {
    int rows = 0;
    bool operator==(const Full&) const = default;
};
} // namespace Steps

using Step = std::variant<Steps::Started, Steps::Appended, Steps::Unchanged, Steps::Revisited, Steps::NoMatch,
                          Steps::Full>;

struct Limits {
    /// The tallest image, header and footer included.
    int maxHeight = 32000;
    /// The most bytes of pixels the image may take.
    std::size_t maxBytes = std::size_t(400) << 20;
};

/// Per-channel difference that still counts as the same pixel when no exact match exists: the
/// anti-aliasing of text drawn again at another position.
inline constexpr int noiseTolerance = 6;
/// Columns at the right edge left out of the matching when rows match nowhere with them: where
/// a scrollbar's thumb moves with the content.
inline constexpr int scrollbarWidth = 24;

class Stitcher {
public:
    explicit Stitcher(Limits limits = {});
    ~Stitcher();
    Stitcher(const Stitcher&) = delete;
    Stitcher& operator=(const Stitcher&) = delete;

    /// Places one frame. Every frame must have the size of the first.
    Step add(const FrameView& frame);

    int width() const { return frameWidth; }
    /// The result's height so far: header, content and footer.
    int height() const { return contentEnd + int(footerRows); }
    bool full() const { return isFull; }
    /// Rows that stayed in place at the top and the bottom of the frames (kept once); known from
    /// the first frame that scrolled.
    int headerHeight() const { return decided ? header : 0; }
    int footerHeight() const { return decided ? footer : 0; }

    /// The stitched image so far (header and content; the footer is added by result()), sharing
    /// the stitcher's pixels: valid until the next add() and never to be kept.
    QImage contentView() const;
    /// The footer rows as they will end the result (empty before the first scroll).
    QImage footerView() const;
    /// The whole stitched image; the stitcher is empty afterwards. The pixels move into the image
    /// without a copy, so that finishing needs no second image's memory.
    QImage result();

private:
    struct Buffer;
    /// Exact row hashes of a frame, the alpha byte ignored.
    void hashRows(const FrameView& frame, std::vector<std::uint64_t>& out) const;
    /// Where frame row 0 lies in the image, matching rows [top, bottom) of the frame against the
    /// image's content rows [header, end); nothing when no place matches.
    std::optional<int> place(const FrameView& frame, int top, int bottom, int end);
    std::optional<int> placeExact(int top, int bottom, int end, int from, int to) const;
    std::optional<int> placeNoisy(const FrameView& frame, int top, int bottom, int end);
    bool rowsClose(const std::uint32_t* a, const std::uint32_t* b) const;
    void appendRows(const FrameView& frame, int from, int to);
    void keepFooter(const FrameView& frame);
    /// From now on compares rows without their last scrollbarWidth columns.
    void matchWithoutScrollbar();
    std::uint32_t* imageRow(int y) const;

    Limits limits;
    std::unique_ptr<Buffer> buffer;
    int frameWidth = 0;
    int frameHeight = 0;
    /// The columns the row hashes cover, from the left.
    int matchWidth = 0;
    /// The most rows the result may have.
    int maxRows = 0;
    /// Image rows [0, contentEnd) hold the header and the content; the footer follows in result().
    int contentEnd = 0;
    /// Image row of the last used frame's row 0.
    int viewTop = 0;
    bool decided = false;
    int header = 0;
    int footer = 0;
    bool isFull = false;
    std::vector<std::uint64_t> imageHashes;
    /// Row sums (all colour bytes) of image rows, filled lazily for the noisy search.
    std::vector<std::uint32_t> imageSums;
    std::vector<std::uint64_t> lastHashes;
    std::vector<std::uint64_t> frameHashes;
    std::vector<std::uint32_t> frameSums;
    /// The footer rows of the frame that reached furthest down.
    std::vector<std::uint32_t> footerPixels;
    std::size_t footerRows = 0;
};

} // namespace Stitching
