// KeyTranslation: turns a Qt key event into the KeyPress the controller's tables expect
// (their key codes and modifier bits). Pure; no widgets.
#pragma once

#include "overlay/OverlayController.h"

#include <QString>
#include <Qt>

#include <optional>

namespace KeyTranslation {

/// The KeyPress for Qt's key, modifiers and text. Control becomes the shortcut bit
/// (ModifierFlag::command), Alt ModifierFlag::option; the characters are the key's own, never a
/// control character.
KeyPress fromQt(int key, Qt::KeyboardModifiers modifiers, const QString& text);

/// The controller's modifier bits (ModifierFlag) for Qt's modifiers.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

/// For a press or release of a modifier key (Shift, Control, Alt, AltGr, Meta, Super): whether
/// Alt is held afterwards. None for every other key. Qt's modifiers on such an event may or may
/// not include the key itself, so the Alt key's own press and release decide for it.
std::optional<bool> optionHeldAfter(int key, Qt::KeyboardModifiers modifiers, bool press);

} // namespace KeyTranslation
