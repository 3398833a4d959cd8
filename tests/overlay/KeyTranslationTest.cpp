#include "overlay/KeyTranslation.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyTranslationTest, KeysBecomeTheOriginalCodesBitsAndCharacters)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        int keyCode;
        std::uint64_t flags;
        std::string characters;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "\r", 36, 0, ""},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 76, 0, ""},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 51, 0, ""},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f", 117, 0, ""},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 53, 0, "\x1b"},
        {Qt::Key_R, Qt::NoModifier, "r", 15, 0, "r"},
        {Qt::Key_R, Qt::ShiftModifier, "R", 15, 0x20000, "R"},
        // Control turns the text into a control character; the key's own letter is kept.
        {Qt::Key_Z, Qt::ControlModifier, "\x1a", 6, 0x100000, "z"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", 6, 0x120000, "Z"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", 8, 0x100000, "c"},
        {Qt::Key_R, Qt::AltModifier, "r", 15, 0x80000, "r"},
        {Qt::Key_9, Qt::NoModifier, "9", 25, 0, "9"},
        {Qt::Key_0, Qt::NoModifier, "0", 29, 0, "0"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", -1, 0x20000, "!"},
        // A layout's own letters pass through as typed.
        {Qt::Key_Odiaeresis, Qt::NoModifier, "ö", -1, 0, "ö"},
        {Qt::Key_F5, Qt::NoModifier, "", -1, 0, ""},
        // The arrows, with the modifiers that change what they do.
        {Qt::Key_Left, Qt::NoModifier, "", 123, 0, ""},
        {Qt::Key_Right, Qt::ShiftModifier, "", 124, 0x20000, ""},
        {Qt::Key_Down, Qt::AltModifier, "", 125, 0x80000, ""},
        {Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier | Qt::KeypadModifier, "", 126, 0xa0000, ""},
    };
    for (const auto& c : cases) {
        const KeyPress press = KeyTranslation::fromQt(c.key, c.modifiers, c.text);
        EXPECT_EQ(press.keyCode, c.keyCode) << c.key;
        EXPECT_EQ(press.modifierFlags, c.flags) << c.key;
        EXPECT_EQ(press.charactersIgnoringModifiers, c.characters) << c.key;
    }
}

TEST(KeyTranslationTest, ModifierKeysTellWhetherAltIsHeldAfterwards)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool press;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        // Alt's own events decide, whether or not Qt counts the key in its modifiers yet.
        {Qt::Key_Alt, Qt::NoModifier, true, true},
        {Qt::Key_Alt, Qt::AltModifier, false, false},
        {Qt::Key_Shift, Qt::ShiftModifier, true, false},
        {Qt::Key_Shift, Qt::ShiftModifier | Qt::AltModifier, true, true},
        {Qt::Key_Control, Qt::AltModifier, false, true},
        {Qt::Key_Meta, Qt::NoModifier, true, false},
        {Qt::Key_AltGr, Qt::NoModifier, true, false},
        // Other keys are no modifier change, Alt or not.
        {Qt::Key_A, Qt::AltModifier, true, std::nullopt},
        {Qt::Key_Escape, Qt::NoModifier, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyTranslation::optionHeldAfter(c.key, c.modifiers, c.press), c.expected)
            << c.key << (c.press ? " press" : " release");
}

} // namespace
