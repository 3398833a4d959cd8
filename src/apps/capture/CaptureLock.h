// CaptureLock: one capture at a time per user. An exclusive flock on a file in the runtime
// directory, held from the start of a capture (its delay included) to its end; the kernel lets it
// go however the holder ends, so a crashed capture never blocks the next one.
#pragma once

#include <optional>
#include <string>
#include <variant>

class CaptureLock {
public:
    /// Another capture holds the lock.
    struct Busy {};

    /// Takes the lock "mirrowen-capture.lock" in dir without waiting. Busy when another capture
    /// holds it; the reason in words when the file cannot be used (then no capture is refused
    /// for it: the caller goes on unlocked).
    static std::variant<CaptureLock, Busy, std::string> take(const std::string& dir);

    CaptureLock(CaptureLock&& other) noexcept;
    CaptureLock& operator=(CaptureLock&&) = delete;
    CaptureLock(const CaptureLock&) = delete;
    CaptureLock& operator=(const CaptureLock&) = delete;
    /// Removes the file while still holding it, then lets it go.
    ~CaptureLock();

private:
    CaptureLock(int fd, std::string path) : fd(fd), path(std::move(path)) {}

    int fd = -1;
    std::string path;
};
