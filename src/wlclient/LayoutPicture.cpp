// LayoutPicture: picture coordinates are layout coordinates times the density, counted from the
// bounding box's corner. Whole densities are handled in integers, so that an output whose scale
// the picture matches comes out exactly as the compositor drew it.
#include "wlclient/LayoutPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace LayoutPicture {
namespace {

/// Larger layouts are no desktop (and their sums would not fit in an int).
constexpr long long layoutLimit = 1 << 20;

/// The height a picture of this width has over the box, at most a pixel of rounding away.
bool proportional(const Cover& box, int pictureWidth, int pictureHeight)
{
    const double expected = double(pictureWidth) * box.height / box.width;
    return std::abs(pictureHeight - expected) <= 1.0;
}

/// One device pixel's place along an axis: between picture pixels a and b, weight / 256 of
/// the way to b.
struct Tap {
    int a = 0;
    int b = 0;
    std::uint32_t weight = 0;
};

/// The taps of `count` device pixels along an axis, for an output that starts `start` layout
/// pixels into the box and is `length` long, at `density` picture pixels per layout pixel in a
/// picture `extent` pixels long. Only picture pixels whose centres lie on the output are used, so
/// that no neighbour bleeds in at the edges.
std::vector<Tap> taps(int start, int length, int count, double density, int extent)
{
    const double from = start * density;
    const double to = (start + length) * density;
    const int first = std::clamp(int(std::ceil(from - 0.5)), 0, extent - 1);
    const int last = std::clamp(int(std::ceil(to - 0.5)) - 1, first, extent - 1);
    const double step = (to - from) / count;
    std::vector<Tap> result(std::size_t(count), Tap{});
    for (int i = 0; i < count; ++i) {
        const double centre = std::clamp(from + (i + 0.5) * step - 0.5, double(first), double(last));
        const int a = int(std::floor(centre));
        const auto weight = std::uint32_t(std::lround((centre - a) * 256));
        result[std::size_t(i)] = weight >= 256 ? Tap{std::min(a + 1, last), std::min(a + 1, last), 0}
                                               : Tap{a, std::min(a + 1, last), weight};
    }
    return result;
}

const std::uint8_t* pictureRow(const Pixels& picture, int y)
{
    return picture.data + picture.stride * std::size_t(std::min(y, picture.height - 1));
}

/// The density equals the scale: the picture's own pixels.
bool copyRows(const Pixels& picture, int x0, int y0, int width, int height,
              const std::function<bool(const std::uint8_t*)>& row)
{
    std::vector<std::uint8_t> line(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(line.data(), pictureRow(picture, y0 + y) + std::size_t(x0) * 4, line.size());
        for (std::size_t i = 3; i < line.size(); i += 4)
            line[i] = 0xff;
        if (!row(line.data()))
            return false;
    }
    return true;
}

/// The density is k times the scale: each device pixel is the rounded mean of k × k.
bool averageBlocks(const Pixels& picture, int x0, int y0, int width, int height, int k,
                   const std::function<bool(const std::uint8_t*)>& row)
{
    std::vector<std::uint32_t> sums(std::size_t(width) * 3);
    std::vector<std::uint8_t> line(std::size_t(width) * 4);
    const std::uint32_t count = std::uint32_t(k) * std::uint32_t(k);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int r = 0; r < k; ++r) {
            const std::uint8_t* source = pictureRow(picture, y0 + y * k + r) + std::size_t(x0) * 4;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < k; ++c) {
                    const std::uint8_t* pixel = source + (std::size_t(x) * k + c) * 4;
                    for (int channel = 0; channel < 3; ++channel)
                        sums[std::size_t(x) * 3 + channel] += pixel[channel];
                }
        }
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel)
                line[std::size_t(x) * 4 + channel] =
                    std::uint8_t((sums[std::size_t(x) * 3 + channel] + count / 2) / count);
            line[std::size_t(x) * 4 + 3] = 0xff;
        }
        if (!row(line.data()))
            return false;
    }
    return true;
}

/// Any other density: bilinear interpolation between the output's own picture pixels.
bool interpolate(const Pixels& picture, const std::vector<Tap>& columns, const std::vector<Tap>& rows,
                 const std::function<bool(const std::uint8_t*)>& row)
{
    std::vector<std::uint8_t> line(columns.size() * 4);
    for (const Tap& down : rows) {
        const std::uint8_t* upper = pictureRow(picture, down.a);
        const std::uint8_t* lower = pictureRow(picture, down.b);
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const Tap& across = columns[x];
            const std::size_t a = std::size_t(across.a) * 4, b = std::size_t(across.b) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t top =
                    upper[a + channel] * (256 - across.weight) + upper[b + channel] * across.weight;
                const std::uint32_t bottom =
                    lower[a + channel] * (256 - across.weight) + lower[b + channel] * across.weight;
                line[x * 4 + channel] =
                    std::uint8_t((top * (256 - down.weight) + bottom * down.weight + 32768) >> 16);
            }
            line[x * 4 + 3] = 0xff;
        }
        if (!row(line.data()))
            return false;
    }
    return true;
}

} // namespace

std::variant<Cover, std::string> cover(const std::vector<WaylandScreen::Output>& outputs, int pictureWidth,
                                       int pictureHeight)
{
    if (outputs.empty())
        return std::string("没有显示器");
    long long left = outputs.front().x, top = outputs.front().y, right = left, bottom = top;
    for (const WaylandScreen::Output& output : outputs) {
        if (output.width <= 0 || output.height <= 0 || output.scale < 1)
            return "显示器 " + output.name + " 没有大小";
        left = std::min<long long>(left, output.x);
        top = std::min<long long>(top, output.y);
        right = std::max(right, (long long)output.x + output.width);
        bottom = std::max(bottom, (long long)output.y + output.height);
    }
    if (right - left > layoutLimit || bottom - top > layoutLimit)
        return std::string("显示器的布局大得不像桌面");
    const Cover box{int(left), int(top), int(right - left), int(bottom - top)};
    if (pictureWidth <= 0 || pictureHeight <= 0 || !proportional(box, pictureWidth, pictureHeight))
        return "截图 " + std::to_string(pictureWidth) + " × " + std::to_string(pictureHeight) +
               " 与显示器的布局 " + std::to_string(box.width) + " × " + std::to_string(box.height) +
               " 比例不符";
    return box;
}

WaylandScreen::Copied deviceSize(const WaylandScreen::Output& output)
{
    if (output.device)
        return {output.device->width, output.device->height};
    return {output.width * output.scale, output.height * output.scale};
}

bool cut(const Pixels& picture, const Cover& box, const WaylandScreen::Output& output,
         const std::function<bool(const std::uint8_t* row)>& row)
{
    if (!picture.data || picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0 ||
        picture.stride < std::size_t(picture.width) * 4 || !proportional(box, picture.width, picture.height))
        return false;
    const long long startX = (long long)output.x - box.left, startY = (long long)output.y - box.top;
    const WaylandScreen::Copied size = deviceSize(output);
    if (output.width <= 0 || output.height <= 0 || output.scale < 1 || startX < 0 || startY < 0 ||
        startX + output.width > box.width || startY + output.height > box.height || size.width < 1 ||
        size.height < 1 || size.width > layoutLimit || size.height > layoutLimit)
        return false;
    // Whole densities in integers: the picture's own pixels where its density is the output's
    // (device pixels per layout pixel, fractional or not), block means where it is k times that.
    const long long across = (long long)picture.width * output.width;
    const long long deviceAcross = (long long)size.width * box.width;
    if (across % deviceAcross == 0 &&
        (long long)size.height * output.width == (long long)output.height * size.width) {
        const int k = int(across / deviceAcross);
        // Where the output starts in the picture, exactly: start × picture / box.
        const long long x0 = startX * picture.width, y0 = startY * picture.width;
        if (x0 % box.width == 0 && y0 % box.width == 0) {
            const int px = int(x0 / box.width), py = int(y0 / box.width);
            if ((long long)px + (long long)size.width * k <= picture.width)
                return k == 1 ? copyRows(picture, px, py, size.width, size.height, row)
                              : averageBlocks(picture, px, py, size.width, size.height, k, row);
        }
    }
    const double density = double(picture.width) / box.width;
    return interpolate(picture, taps(int(startX), output.width, size.width, density, picture.width),
                       taps(int(startY), output.height, size.height, density, picture.height), row);
}

} // namespace LayoutPicture
