// RootPixels: the pixels of the X11 root window, read strip by strip at full density. Knows
// nothing of Qt, monitors or files; only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct xcb_connection_t;

/// A rectangle of device pixels on the root window.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PixelRect&) const = default;
};

class RootPixels {
public:
    /// One row of width × 4 bytes, blue, green, red, unused; false stops the reading.
    using RowSink = std::function<bool(const std::uint8_t* bgrx)>;

    /// Why open() failed: no server answered, or its pixels are not read here (the reason in words).
    struct Failure {
        bool unreachable = false;
        std::string message;
    };

    /// Connects to $DISPLAY and checks that the root's pixels come as RowSink wants them.
    static std::variant<std::unique_ptr<RootPixels>, Failure> open();
    ~RootPixels();
    RootPixels(const RootPixels&) = delete;
    RootPixels& operator=(const RootPixels&) = delete;

    int width() const { return rootWidth; }
    int height() const { return rootHeight; }
    /// The connection, for other questions to the same server, and the screen it reads.
    xcb_connection_t* connection() const { return server; }
    int screenNumber() const { return screen; }

    /// Hands every row of area to sink from the top. The reason when the area is not inside the
    /// root, the server refused a strip or the sink stopped (the sink knows its own reason).
    std::optional<std::string> read(const PixelRect& area, const RowSink& sink);

private:
    RootPixels(xcb_connection_t* connection, int screenNumber, std::uint32_t root, int width, int height);

    xcb_connection_t* server;
    int screen;
    std::uint32_t root;
    int rootWidth;
    int rootHeight;
};
