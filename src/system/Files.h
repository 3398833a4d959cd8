// Files: writing files so that a failure never leaves half of one behind and a link planted
// under a temporary name is never followed. POSIX calls only; no policy about what is written.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>

namespace Files {

/// The per-user runtime directory ($XDG_RUNTIME_DIR) when it is a directory, else the
/// system's temporary directory.
std::string temporaryDirectory();

/// A new anonymous file (nothing on disk) holding data, its read position at the start, for a
/// program that reads it at its own pace; its descriptor (close-on-exec), or the reason in words.
std::variant<int, std::string> anonymousFile(const char* name, const QByteArray& data);

/// Writes all of data to fd, retrying after interruptions; false on the first real error.
bool writeAll(int fd, const char* data, size_t size);
inline bool writeAll(int fd, const QByteArray& data)
{
    return writeAll(fd, data.constData(), static_cast<size_t>(data.size()));
}

/// The hidden name of a file beside `name` that is about to replace it: a dot, the start of name
/// (at most 64 bytes, never half a character), a dot, `unique` and ".tmp". Short enough for any
/// file system whenever `unique` is.
std::string temporaryName(const std::string& name, const std::string& unique);

/// Writes data to a new, exclusively created file beside path (mode `mode`, or the permission
/// bits of the file it replaces when keepMode is set), syncs it and renames it over path.
/// Whatever sat at path (a link included) is replaced, never written through. The system's
/// description of the error on failure.
std::optional<std::string> replaceAtomically(const std::string& path, const QByteArray& data, mode_t mode,
                                             bool keepMode);

/// `path` for number 1; for a larger number the same name with "-number" before the extension
/// ("shot.png", 3 → "shot-3.png").
std::string numberedName(const std::string& path, int number);

/// The last number createUnused tries before it gives up.
inline constexpr int maxNumber = 9999;

/// The file createUnused made, or why none was made (`path` empty then).
struct Created {
    std::string path;
    std::string error;
};

/// Writes data to a new file at path or, where that name is taken (by a file, a directory or a
/// link), under the first of its numbered names that is free when the finished file appears.
/// Never replaces or writes through anything; a failure leaves nothing behind.
Created createUnused(const std::string& path, const QByteArray& data, mode_t mode);

} // namespace Files
