// ClipboardHolder: a clipboard copy that outlives this process. Never touches any other
// selection and never keeps a helper running once another program owns the clipboard.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>

namespace ClipboardHolder {

/// Puts png on the clipboard as its one item, typed image/png, so that it can still be pasted
/// after this process has ended. An X11 clipboard lives only as long as its owner: when a
/// clipboard manager runs, Qt hands the data over as the application object is destroyed
/// (so leave main by returning, and call finishHandOver then); otherwise a detached xclip
/// takes the clipboard and serves it until another program takes it. Returns only once the
/// copy is in place; needs a QGuiApplication. The description of the failure, if any.
std::optional<std::string> copyPNG(const QByteArray& png);

/// copyPNG for UTF-8 text: offered as UTF8_STRING and text/plain by the manager's hand-over or
/// as UTF8_STRING by xclip, which is what other programs ask a text copy for.
std::optional<std::string> copyText(const std::string& text);

/// Once the application object is gone: when the last copy was handed to a clipboard manager
/// that did not keep it (it vanished, or nobody owns the clipboard after the hand-over), the
/// detached xclip takes that copy instead. Does nothing without such a copy. The description
/// of the failure, if any.
std::optional<std::string> finishHandOver();

/// Whether a clipboard manager runs: the CLIPBOARD_MANAGER selection has an owner.
bool managerRuns();

} // namespace ClipboardHolder
