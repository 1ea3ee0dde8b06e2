/*
 * Checks the two text conversions behind menus: accelerator texts become a GDK key with a modifier
 * mask, and labels with ampersand access keys become GTK mnemonics or plain labels. The parser is
 * run through a table of texts that must give a key, a list that must give nothing, and the zoom
 * keys, whose result also lists further keys to bind. A new spelling belongs in the first table or
 * the second, according to whether it parses.
 */
#include "shell/gtk/accelerator.h"

#include <gtest/gtest.h>

namespace corvala::gtk {
namespace {

struct AccelCase {
    const char* text;
    guint key;
    GdkModifierType modifiers;
};

// Lower-case modifier names parse too, and a letter gives its lower-case key:
// "CommandOrControl+Shift+R" gives GDK_KEY_r, with Shift in the mask alone.
TEST(ParseAccelerator, MenuTextsGiveKeyAndModifiers) {
    const GdkModifierType ctrl = GDK_CONTROL_MASK;
    const AccelCase cases[] = {
        {"CmdOrCtrl+,", GDK_KEY_comma, ctrl},
        {"CmdOrCtrl+N", GDK_KEY_n, ctrl},
        {"CmdOrCtrl+O", GDK_KEY_o, ctrl},
        {"F11", GDK_KEY_F11, GdkModifierType(0)},
        {"CmdOrCtrl+R", GDK_KEY_r, ctrl},
        {"CmdOrCtrl+0", GDK_KEY_0, ctrl},
        {"CmdOrCtrl+Plus", GDK_KEY_plus, ctrl},
        {"CmdOrCtrl+-", GDK_KEY_minus, ctrl},
        {"CommandOrControl+Shift+R", GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"ctrl+alt+delete", GDK_KEY_Delete, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
        {"Control+=", GDK_KEY_equal, ctrl},
        {"Super+F24", GDK_KEY_F24, GDK_SUPER_MASK},
        {"F1", GDK_KEY_F1, GdkModifierType(0)},
        {"Ctrl++", GDK_KEY_plus, ctrl},
        {"Shift+Space", GDK_KEY_space, GDK_SHIFT_MASK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto accel = parse_accelerator(c.text);
        ASSERT_TRUE(accel.has_value());
        EXPECT_EQ(accel->key, c.key);
        EXPECT_EQ(accel->modifiers, c.modifiers);
    }
}

TEST(ParseAccelerator, TextsThatCannotBeParsedGiveNothing) {
    // Function keys run from F1 to F24 without leading zeros. A plus after the separator is the
    // key itself, as in "Ctrl++", but then nothing may follow it.
    for (const char* text : {"", "Ctrl+", "+R", "Hyper+Q", "Ctrl+F25", "F0", "Ctrl+Foo", "Ctrl++R",
                             "Ctrl+AB", "CmdOrCtrl+Shift", "F011"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_accelerator(text).has_value());
    }
}

TEST(ParseAccelerator, ZoomKeysAlsoBindTheirKeypadAndUnshiftedTwins) {
    auto plus = parse_accelerator("CmdOrCtrl+Plus");
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->extra_keys, (std::vector<guint>{GDK_KEY_KP_Add, GDK_KEY_equal}));
    auto minus = parse_accelerator("CmdOrCtrl+-");
    ASSERT_TRUE(minus);
    EXPECT_EQ(minus->extra_keys, (std::vector<guint>{GDK_KEY_KP_Subtract}));
    auto zero = parse_accelerator("CmdOrCtrl+0");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->extra_keys, (std::vector<guint>{GDK_KEY_KP_0}));
    auto reload = parse_accelerator("CmdOrCtrl+R");
    ASSERT_TRUE(reload);
    EXPECT_TRUE(reload->extra_keys.empty());
}

TEST(Labels, AccessKeysBecomeMnemonicsAndPlainAmpersandsStay) {
    // An ampersand before a space or at the end stays, and a doubled one gives one. An underscore
    // is doubled because GTK would take a single one as the mnemonic mark.
    const std::pair<const char*, const char*> mnemonic[] = {
        {"Cu&t", "Cu_t"},
        {"&Copy", "_Copy"},
        {"Select &All", "Select _All"},
        {"Profile & Dashboard", "Profile & Dashboard"},
        {"Salt && Pepper", "Salt & Pepper"},
        {"snake_case", "snake__case"},
        {"trailing &", "trailing &"},
        {"Undo", "Undo"},
    };
    for (const auto& [label, expected] : mnemonic)
        EXPECT_EQ(to_mnemonic(label), expected) << label;
    EXPECT_EQ(plain_label("Cu&t"), "Cut");
    EXPECT_EQ(plain_label("&Exit"), "Exit");
    EXPECT_EQ(plain_label("Profile & Dashboard"), "Profile & Dashboard");
    EXPECT_EQ(plain_label("Salt && Pepper"), "Salt & Pepper");
}

}  // namespace
}  // namespace corvala::gtk
