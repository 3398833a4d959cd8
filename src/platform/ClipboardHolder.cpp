// ClipboardHolder: the hand-over to a clipboard manager, or to a detached xclip when none runs.
// xclip reads the image from an anonymous file, forks a server half that owns the clipboard
// (INCR for large data, TARGETS) and ends when it loses the selection; its first half exits.
#include "platform/ClipboardHolder.h"

#include "platform/Files.h"
#include "platform/Spawn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace ClipboardHolder {
namespace {

/// How long the holder may take to read the image and own the clipboard.
constexpr auto takeOverTimeout = std::chrono::seconds(5);

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

Connection connect()
{
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (connection && xcb_connection_has_error(connection.get()))
        connection.reset();
    return connection;
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<std::string> handToHolder(xcb_connection_t* connection, const QByteArray& png)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        return std::string("找不到 xclip，没有剪贴板管理器时靠它保住复制的图");

    // An anonymous file: nothing is left on disk, and xclip reads it to its end at its own pace.
    const int fd = ::memfd_create("mirrowen-clipboard", MFD_CLOEXEC);
    if (fd < 0)
        return std::string(std::strerror(errno));
    if (!Files::writeAll(fd, png) || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }

    const xcb_atom_t clipboard = atom(connection, "CLIPBOARD");
    const xcb_window_t before = owner(connection, clipboard);
    const auto started =
        Spawn::start(xclip.toStdString(), {"-selection", "clipboard", "-t", "image/png", "-i"}, fd);
    ::close(fd);
    if (const auto* error = std::get_if<std::string>(&started))
        return *error;
    const pid_t pid = std::get<pid_t>(started);

    // Done when xclip's first half has exited cleanly and a new owner holds the clipboard.
    const auto deadline = std::chrono::steady_clock::now() + takeOverTimeout;
    bool reaped = false;
    bool owned = false;
    while (!(reaped && owned)) {
        if (!reaped) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                reaped = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    return std::string("xclip 没能接管剪贴板");
            }
        }
        if (!owned) {
            const xcb_window_t now = owner(connection, clipboard);
            owned = now != XCB_WINDOW_NONE && now != before;
        }
        if (reaped && owned)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            if (!reaped)
                ::kill(pid, SIGTERM);
            return std::string("xclip 没能及时接管剪贴板");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace

bool managerRuns()
{
    const Connection connection = connect();
    return connection &&
           owner(connection.get(), atom(connection.get(), "CLIPBOARD_MANAGER")) != XCB_WINDOW_NONE;
}

std::optional<std::string> copyPNG(const QByteArray& png)
{
    const Connection connection = connect();
    if (!connection)
        return std::string("连不上显示服务器");
    if (owner(connection.get(), atom(connection.get(), "CLIPBOARD_MANAGER")) != XCB_WINDOW_NONE) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return std::nullopt;
    }
    return handToHolder(connection.get(), png);
}

} // namespace ClipboardHolder
