// ClipboardHolder: the hand-over to a clipboard manager, or to a detached xclip when none runs.
// xclip reads the image from an anonymous file, forks a server half that owns the clipboard
// (INCR for large data, TARGETS) and ends when it loses the selection; its first half exits.
#include "x11/ClipboardHolder.h"

#include "system/Files.h"
#include "system/Spawn.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <xcb/xcb.h>

namespace ClipboardHolder {
namespace {

/// How long the holder may take to read the image and own the clipboard.
constexpr auto takeOverTimeout = std::chrono::seconds(5);
/// How long a clipboard manager that kept a copy may take to own the clipboard once our owner
/// window is gone (it notices that through XFixes, in milliseconds).
constexpr auto managerTakeOverTimeout = std::chrono::seconds(1);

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

/// Qt waits up to five seconds for the manager's answer when the application object goes, and
/// notices a manager that vanished only when some event wakes it: this sends it such events (a
/// client message Qt drops) for as long as CLIPBOARD_MANAGER has no owner. Polls, so it runs only
/// from the start of the application object's destruction to finishHandOver.
class ManagerWatch {
public:
    /// qtOwner: the window through which Qt owns the clipboard.
    explicit ManagerWatch(xcb_window_t qtOwner) : thread([this, qtOwner] { watch(qtOwner); }) {}
    ~ManagerWatch()
    {
        stopped = true;
        thread.join();
    }
    ManagerWatch(const ManagerWatch&) = delete;
    ManagerWatch& operator=(const ManagerWatch&) = delete;

private:
    void watch(xcb_window_t qtOwner)
    {
        const Connection connection = connect();
        if (!connection)
            return;
        xcb_connection_t* c = connection.get();
        const xcb_atom_t manager = atom(c, "CLIPBOARD_MANAGER");
        bool vanished = false;
        while (!stopped) {
            vanished = vanished || owner(c, manager) == XCB_WINDOW_NONE;
            // Again and again: Qt misses a wake that comes just before it starts to wait.
            if (vanished) {
                xcb_client_message_event_t wake{};
                wake.response_type = XCB_CLIENT_MESSAGE;
                wake.format = 8; // Qt handles 32-bit client messages only
                wake.window = qtOwner;
                wake.type = manager;
                xcb_send_event(c, 0, qtOwner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
                xcb_flush(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> stopped{false};
    std::thread thread; // last, so that it starts once the flag exists
};

/// What a copy is: an image or text, as the clipboard's targets name it.
enum class Kind { png, text };

/// A copy handed to a clipboard manager through Qt, until finishHandOver checks on it.
struct HandOver {
    QByteArray png;
    Kind kind = Kind::png;
    /// The window through which Qt owns the clipboard.
    xcb_window_t qtOwner = XCB_WINDOW_NONE;
    std::unique_ptr<ManagerWatch> watch;
};

std::optional<HandOver>& handedToManager()
{
    static std::optional<HandOver> handOver;
    return handOver;
}

/// Runs as the application object's destruction begins, before Qt's hand-over.
void watchManagerDuringHandOver()
{
    if (std::optional<HandOver>& handOver = handedToManager(); handOver && !handOver->watch)
        handOver->watch = std::make_unique<ManagerWatch>(handOver->qtOwner);
}

std::optional<std::string> handToHolder(xcb_connection_t* connection, const QByteArray& png, Kind kind)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        return std::string("找不到 xclip，没有剪贴板管理器时靠它保住复制的图");

    // An anonymous file: nothing is left on disk, and xclip reads it to its end at its own pace.
    const auto file = Files::anonymousFile("mirrowen-clipboard", png);
    if (const auto* error = std::get_if<std::string>(&file))
        return *error;
    const int fd = std::get<int>(file);

    const xcb_atom_t clipboard = atom(connection, "CLIPBOARD");
    const xcb_window_t before = owner(connection, clipboard);
    const auto started = Spawn::start(
        xclip.toStdString(),
        {"-selection", "clipboard", "-t", kind == Kind::png ? "image/png" : "UTF8_STRING", "-i"}, fd);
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

namespace {

std::optional<std::string> copyAs(const QByteArray& bytes, Kind kind)
{
    const Connection connection = connect();
    if (!connection)
        return std::string("连不上显示服务器");
    if (owner(connection.get(), atom(connection.get(), "CLIPBOARD_MANAGER")) != XCB_WINDOW_NONE) {
        auto* data = new QMimeData;
        if (kind == Kind::png)
            data->setData(QStringLiteral("image/png"), bytes);
        else
            data->setText(QString::fromUtf8(bytes));
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        // Post routines run once, at the start of the application object's destruction; the
        // second copy of a capture (text, then the image) finds the routine added already.
        static bool routineAdded = false;
        if (!routineAdded)
            qAddPostRoutine(watchManagerDuringHandOver);
        routineAdded = true;
        handedToManager() =
            HandOver{bytes, kind, owner(connection.get(), atom(connection.get(), "CLIPBOARD")), {}};
        return std::nullopt;
    }
    handedToManager().reset();
    return handToHolder(connection.get(), bytes, kind);
}

} // namespace

std::optional<std::string> copyPNG(const QByteArray& png)
{
    return copyAs(png, Kind::png);
}

std::optional<std::string> copyText(const std::string& text)
{
    return copyAs(QByteArray::fromStdString(text), Kind::text);
}

std::optional<std::string> finishHandOver()
{
    if (!handedToManager())
        return std::nullopt;
    const QByteArray png = std::move(handedToManager()->png);
    const Kind kind = handedToManager()->kind;
    handedToManager().reset();
    const Connection connection = connect();
    if (!connection)
        return std::string("连不上显示服务器");
    xcb_connection_t* c = connection.get();
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t manager = atom(c, "CLIPBOARD_MANAGER");
    // A manager that kept the copy owns the clipboard a moment after we let go of it; any other
    // owner has replaced the copy, which is then no longer ours to keep.
    const auto deadline = std::chrono::steady_clock::now() + managerTakeOverTimeout;
    while (owner(c, clipboard) == XCB_WINDOW_NONE) {
        if (owner(c, manager) == XCB_WINDOW_NONE || std::chrono::steady_clock::now() > deadline)
            return handToHolder(c, png, kind);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace ClipboardHolder
