// KeyTranslation: Qt keys to the key codes of the controller's tables; letters and digits get
// codes by their place on a US keyboard, which the controller never relies on (it matches
// characters).
#include "overlay/KeyTranslation.h"

namespace KeyTranslation {
namespace {

constexpr std::uint64_t controlBit = 0x40000;
constexpr int unknownKeyCode = -1;

int keyCodeFor(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Return:
        return KeyCode::returnKey;
    case Qt::Key_Enter: // the keypad's Enter; Qt names the main one Return
        return modifiers.testFlag(Qt::KeypadModifier) ? KeyCode::keypadEnter : KeyCode::returnKey;
    case Qt::Key_Backspace:
        return KeyCode::backspace;
    case Qt::Key_Delete:
        return KeyCode::forwardDelete;
    case Qt::Key_Escape:
        return KeyCode::escape;
    case Qt::Key_Tab:
        return 48;
    case Qt::Key_Space:
        return 49;
    case Qt::Key_Left:
        return KeyCode::leftArrow;
    case Qt::Key_Right:
        return KeyCode::rightArrow;
    case Qt::Key_Down:
        return KeyCode::downArrow;
    case Qt::Key_Up:
        return KeyCode::upArrow;
    default:
        break;
    }
    // The codes of the keys' places on a US (ANSI) keyboard, indexed by letter and by digit.
    static constexpr int letters[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                        45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    static constexpr int digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return letters[key - Qt::Key_A];
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return digits[key - Qt::Key_0];
    return unknownKeyCode;
}

bool printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

} // namespace

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    if (modifiers.testFlag(Qt::ControlModifier))
        flags |= ModifierFlag::command;
    if (modifiers.testFlag(Qt::ShiftModifier))
        flags |= ModifierFlag::shift;
    if (modifiers.testFlag(Qt::AltModifier))
        flags |= ModifierFlag::option;
    if (modifiers.testFlag(Qt::MetaModifier))
        flags |= controlBit;
    return flags;
}

KeyPress fromQt(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    KeyPress press;
    press.keyCode = keyCodeFor(key, modifiers);
    press.modifierFlags = modifierFlags(modifiers);
    // Under Control, Qt's text is a control character (Ctrl-Z gives U+001A): the key's own
    // character comes from the key code then, upper case with Shift as the key itself types it.
    if (printable(text) && !modifiers.testFlag(Qt::ControlModifier)) {
        press.charactersIgnoringModifiers = text.toStdString();
    } else if (key >= 0x20 && key < 0x7F) {
        QChar c(key);
        if (c.isLetter())
            c = modifiers.testFlag(Qt::ShiftModifier) ? c.toUpper() : c.toLower();
        press.charactersIgnoringModifiers = QString(c).toStdString();
    } else if (key == Qt::Key_Escape) {
        press.charactersIgnoringModifiers = std::string(1, char(0x1b));
    }
    return press;
}

std::optional<bool> optionHeldAfter(int key, Qt::KeyboardModifiers modifiers, bool press)
{
    switch (key) {
    case Qt::Key_Alt:
        return press;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return modifiers.testFlag(Qt::AltModifier);
    default:
        return std::nullopt;
    }
}

} // namespace KeyTranslation
