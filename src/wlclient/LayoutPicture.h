// LayoutPicture: one picture of a whole output layout (what the desktop portal hands over), where
// each output lies in it, and that output's part at the output's own device size. Pure: reads and
// writes memory only.
#pragma once

#include "wlclient/WaylandScreen.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace LayoutPicture {

/// Pixels of 4 bytes, blue, green, red and one more (alpha, or unused), rows top first.
struct Pixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    /// Bytes from one row to the next.
    std::size_t stride = 0;
};

/// The part of a layout a picture covers: the outputs' bounding box in logical pixels, spread over
/// the whole picture at one density, the picture's width over the box's.
struct Cover {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Cover&) const = default;
};

/// The outputs' bounding box, which a picture of pictureWidth × pictureHeight covers when its
/// height is the box's at the picture's density, give or take a pixel of rounding. The reason in
/// words when there are no outputs, one is empty, or the picture has other proportions.
std::variant<Cover, std::string> cover(const std::vector<WaylandScreen::Output>& outputs, int pictureWidth,
                                       int pictureHeight);

/// The output's size in device pixels, what the compositor would copy from it: its current mode,
/// else its layout size times its scale.
WaylandScreen::Copied deviceSize(const WaylandScreen::Output& output);

/// The output's part of the picture at its device size, handed to row() a row at a time from
/// the top, each deviceSize(output).width × 4 bytes of blue, green, red and 0xff. Where the
/// picture's density equals the output's (its device size over its layout size) the pixels are the picture's
/// own; where it is a whole multiple of that each pixel is the rounded mean of its block; otherwise they are
/// interpolated (bilinear) from the output's own part alone. A row the picture lacks (its height
/// rounded down) repeats its last one. False, without rows, when the picture is not the one
/// cover() took or the output lies outside it; false as soon as row() returns false.
bool cut(const Pixels& picture, const Cover& cover, const WaylandScreen::Output& output,
         const std::function<bool(const std::uint8_t* row)>& row);

} // namespace LayoutPicture
