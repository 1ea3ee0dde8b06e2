// The X11 hotkey, the clipboard and the dialogs on an Xvfb display.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "fixture.h"

// Xlib last: its macros (Status, None, Bool) clash with the headers above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#undef Status
#undef None
#undef Bool

namespace desktop_test {
namespace {

namespace desktop = corvala::gtk::desktop;
using corvala::Shortcut;
using corvala::ShortcutState;

constexpr std::uint32_t kCtrlShift = static_cast<std::uint32_t>(corvala::Modifier::Control) |
                                     static_cast<std::uint32_t>(corvala::Modifier::Shift);

#define REQUIRE_DISPLAY()                                                     \
    if (!have_display()) GTEST_SKIP() << "no Xvfb: install the xvfb package"; \
    static_assert(true)

bool have_xdotool() {
    gchar* path = g_find_program_in_path("xdotool");
    g_free(path);
    return path != nullptr;
}

#define REQUIRE_XDOTOOL()                                                           \
    if (!have_xdotool()) GTEST_SKIP() << "no xdotool: install the xdotool package"; \
    static_assert(true)

// Runs a shell command and keeps the main context going until it ends, and a little after.
void run_while_pumping(const std::string& command) {
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                     const_cast<gchar*>(command.c_str()), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, nullptr));
    bool ended = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer data) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(data) = true;
        },
        &ended);
    ASSERT_TRUE(wait_until([&] { return ended; }, 20000)) << command;
    pump(300);
}

std::vector<ShortcutState> states_of(const Shortcut& s) {
    std::vector<ShortcutState> out;
    for (auto& [shortcut, state] : recorder().shortcuts) {
        if (shortcut == s) out.push_back(state);
    }
    return out;
}

TEST(Hotkey, EachTapIsOnePressAndOneRelease) {
    REQUIRE_DISPLAY();
    REQUIRE_XDOTOOL();
    recorder() = {};
    Shortcut record{kCtrlShift, "KeyR"};
    corvala::Status registered = desktop::register_shortcut(record);
    ASSERT_TRUE(registered) << registered.error().description();
    run_while_pumping("xdotool key ctrl+shift+r");
    EXPECT_EQ(states_of(record),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
    run_while_pumping("xdotool key ctrl+shift+r");
    EXPECT_EQ(states_of(record).size(), 4u);

    // Without both modifiers the key is not taken.
    recorder() = {};
    run_while_pumping("xdotool key ctrl+r shift+r r");
    EXPECT_TRUE(recorder().shortcuts.empty());
}

TEST(Hotkey, HoldingTheCombinationGivesOnePressUntilTheRealRelease) {
    REQUIRE_DISPLAY();
    REQUIRE_XDOTOOL();
    recorder() = {};
    Shortcut held{kCtrlShift, "KeyT"};
    ASSERT_TRUE(desktop::register_shortcut(held));
    run_while_pumping(
        "xdotool keydown ctrl+shift+t; sleep 1; xdotool keyup t; xdotool keyup "
        "ctrl+shift");
    EXPECT_EQ(states_of(held),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(Hotkey, WorksWithNumLockOn) {
    REQUIRE_DISPLAY();
    REQUIRE_XDOTOOL();
    recorder() = {};
    Shortcut s{kCtrlShift, "Digit7"};
    ASSERT_TRUE(desktop::register_shortcut(s));
    run_while_pumping("xdotool key Num_Lock; xdotool key ctrl+shift+7; xdotool key Num_Lock");
    EXPECT_EQ(states_of(s),
              (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(Hotkey, ACombinationAnotherClientHoldsIsARegistrationError) {
    REQUIRE_DISPLAY();
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode k = XKeysymToKeycode(other, XStringToKeysym("k"));
    XGrabKey(other, k, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    corvala::Status taken = desktop::register_shortcut({kCtrlShift, "KeyK"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().description(),
              "the key combination is already taken by another program");
    XCloseDisplay(other);

    // Nothing of the failed grab stays behind: the combination can be registered now.
    corvala::Status later = desktop::register_shortcut({kCtrlShift, "KeyK"});
    EXPECT_TRUE(later) << later.error().description();
}

TEST(Hotkey, OnlyLettersDigitsAndFunctionKeysAreSupported) {
    REQUIRE_DISPLAY();
    struct Case {
        const char* code;
        bool ok;
    } cases[] = {{"KeyA", true}, {"KeyZ", true},  {"Digit0", true}, {"F1", true},
                 {"F12", true},  {"F13", false},  {"F0", false},    {"F01", false},
                 {"Key", false}, {"Keya", false}, {"Space", false}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<bool>(desktop::register_shortcut({kCtrlShift | 4u, c.code})), c.ok)
            << c.code;
    }
}

// The text the desktop portal gets as the preferred trigger: the shortcuts specification's
// modifier names and the key's unshifted keysym name. Needs no display.
TEST(Hotkey, TriggerTextOfTheShortcutsSpecification) {
    struct Case {
        std::uint32_t modifiers;
        const char* code;
        const char* trigger;  // null: refused
    } cases[] = {
        {kCtrlShift, "KeyR", "CTRL+SHIFT+r"},
        {0, "KeyA", "a"},
        {4u, "Digit5", "ALT+5"},
        {kCtrlShift | 4u | 8u, "F12", "CTRL+ALT+SHIFT+LOGO+F12"},
        {kCtrlShift, "Space", nullptr},
        {kCtrlShift, "", nullptr},
    };
    for (const Case& c : cases) {
        auto trigger = desktop::shortcut_trigger({c.modifiers, c.code});
        if (!c.trigger) {
            EXPECT_FALSE(trigger) << c.code;
            continue;
        }
        ASSERT_TRUE(trigger) << c.code << ": " << trigger.error().description();
        EXPECT_EQ(*trigger, c.trigger);
    }
}

// Every answer a clipboard read gave, in order.
struct ClipboardAnswers {
    std::vector<corvala::Result<std::string>> got;
    auto receiver() {
        return [this](corvala::Result<std::string> text) { got.push_back(std::move(text)); };
    }
};

TEST(Clipboard, WrittenTextReadsBack) {
    REQUIRE_DISPLAY();
    for (std::string text :
         {std::string("plain"), std::string("h\xC3\xA9llo \xE2\x9C\x93\nline 2"), std::string()}) {
        ASSERT_TRUE(desktop::clipboard_write_text(text));
        ClipboardAnswers answers;
        desktop::clipboard_read_text(answers.receiver());
        ASSERT_TRUE(wait_until([&] { return !answers.got.empty(); }));
        ASSERT_TRUE(answers.got[0]) << answers.got[0].error().description();
        EXPECT_EQ(*answers.got[0], text);
    }
}

// Another X client that takes the clipboard and never reads its requests; the clipboard is
// its until it leaves (closes its display), at the latest when it goes out of scope.
class HungClipboardOwner {
  public:
    HungClipboardOwner() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, clipboard_, owner_, CurrentTime);
    }
    HungClipboardOwner(const HungClipboardOwner&) = delete;
    HungClipboardOwner& operator=(const HungClipboardOwner&) = delete;
    ~HungClipboardOwner() { leave(); }

    bool owns_clipboard() const {
        return display_ && XGetSelectionOwner(display_, clipboard_) == owner_;
    }
    void leave() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

  private:
    Display* display_;
    Atom clipboard_ = 0;
    Window owner_ = 0;
};

// Another client takes the clipboard and never reads its requests: a read is refused after
// the bound, once, while the main loop goes on; with that owner gone the clipboard is empty.
TEST(Clipboard, AnOwnerThatNeverAnswersIsGivenUpOnOnce) {
    REQUIRE_DISPLAY();
    HungClipboardOwner other;
    ASSERT_TRUE(other.owns_clipboard());

    ClipboardAnswers answers;
    const gint64 asked = g_get_monotonic_time();
    desktop::clipboard_read_text(answers.receiver());
    int turns = 0;  // the main loop goes on while the read waits
    ASSERT_TRUE(wait_until(
        [&] {
            ++turns;
            return !answers.got.empty();
        },
        10000));
    const gint64 waited_ms = (g_get_monotonic_time() - asked) / 1000;
    ASSERT_FALSE(answers.got[0]);
    EXPECT_EQ(answers.got[0].error().description(), "the clipboard's owner did not answer");
    EXPECT_GE(waited_ms, 2500) << "the owner is given its time";
    EXPECT_GT(turns, 10);
    pump(500);
    EXPECT_EQ(answers.got.size(), 1u) << "answered once";

    other.leave();
    ClipboardAnswers after;
    desktop::clipboard_read_text(after.receiver());
    ASSERT_TRUE(wait_until([&] { return !after.got.empty(); }, 10000));
    ASSERT_TRUE(after.got[0]) << after.got[0].error().description();
    EXPECT_EQ(*after.got[0], "");
}

// A page asking again and again of an owner that never answers: reads wait only so many at
// once, counting those given up on that GTK still waits for; the next one is refused at once.
TEST(Clipboard, ReadsWaitingForAHungOwnerAreBounded) {
    REQUIRE_DISPLAY();
    HungClipboardOwner other;
    ASSERT_TRUE(other.owns_clipboard());

    const std::string too_many =
        "too many clipboard reads: 16 are waiting for the clipboard's owner";
    ClipboardAnswers waiting;
    for (int i = 0; i < 16; ++i)
        desktop::clipboard_read_text(waiting.receiver());
    EXPECT_TRUE(waiting.got.empty());
    ClipboardAnswers refused;
    desktop::clipboard_read_text(refused.receiver());
    ASSERT_EQ(refused.got.size(), 1u) << "refused at once";
    ASSERT_FALSE(refused.got[0]);
    EXPECT_EQ(refused.got[0].error().description(), too_many);

    ASSERT_TRUE(wait_until([&] { return waiting.got.size() == 16; }, 10000));
    for (const auto& answer : waiting.got) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().description(), "the clipboard's owner did not answer");
    }
    ClipboardAnswers later;
    desktop::clipboard_read_text(later.receiver());
    ASSERT_EQ(later.got.size(), 1u);
    ASSERT_FALSE(later.got[0]);
    EXPECT_EQ(later.got[0].error().description(), too_many);
}

// The one dialog window GTK has open, or null.
template <class T>
T* open_dialog(GType type) {
    T* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) &&
            gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = static_cast<T*>(w->data);
    }
    g_list_free(windows);
    return found;
}

TEST(Dialogs, MessageDialogAnswersThePressedButtonAndCloseAsCancelOrNo) {
    REQUIRE_DISPLAY();
    using corvala::MessageButtons;
    struct Case {
        MessageButtons buttons;
        gint response;
        const char* answer;
    } cases[] = {
        {MessageButtons::Ok, GTK_RESPONSE_OK, "Ok"},
        {MessageButtons::OkCancel, GTK_RESPONSE_OK, "Ok"},
        {MessageButtons::OkCancel, GTK_RESPONSE_CANCEL, "Cancel"},
        {MessageButtons::OkCancel, GTK_RESPONSE_DELETE_EVENT, "Cancel"},
        {MessageButtons::YesNo, GTK_RESPONSE_YES, "Yes"},
        {MessageButtons::YesNo, GTK_RESPONSE_NO, "No"},
        {MessageButtons::YesNo, GTK_RESPONSE_DELETE_EVENT, "No"},
    };
    for (const Case& c : cases) {
        std::vector<corvala::Json> answers;
        corvala::MessageDialog d{"Title", "Message", corvala::MessageKind::Warning, c.buttons, ""};
        desktop::message_dialog(1, nullptr, d, [&](corvala::Result<corvala::Json> r) {
            answers.push_back(r ? *r : corvala::Json("error"));
        });
        EXPECT_TRUE(answers.empty());  // shown without blocking
        GtkDialog* dialog = nullptr;
        ASSERT_TRUE(wait_until(
            [&] { return (dialog = open_dialog<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Title");
        gtk_dialog_response(dialog, c.response);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.answer);
        pump(50);
        EXPECT_EQ(open_dialog<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG), nullptr);
    }
}

TEST(Dialogs, FileDialogAnswersAPathOrNull) {
    REQUIRE_DISPLAY();
    gchar* dir = g_dir_make_tmp("corvala-dialog-XXXXXX", nullptr);
    std::string file = std::string(dir) + "/clip.mp4";
    g_file_set_contents(file.c_str(), "x", 1, nullptr);

    struct Case {
        bool multiple;
        gint response;
        corvala::Json answer;
    } cases[] = {
        {false, GTK_RESPONSE_CANCEL, nullptr},
        {false, GTK_RESPONSE_ACCEPT, file},
        {true, GTK_RESPONSE_ACCEPT, corvala::Json::array({file})},
    };
    for (const Case& c : cases) {
        std::vector<corvala::Json> answers;
        corvala::FileDialog d;
        d.multiple = c.multiple;
        d.default_path = file;
        d.filters = {{"Videos", {"mp4", "webm"}}};
        desktop::file_dialog(2, nullptr, d, [&](corvala::Result<corvala::Json> r) {
            answers.push_back(r ? *r : corvala::Json("error"));
        });
        GtkDialog* dialog = nullptr;
        ASSERT_TRUE(wait_until([&] {
            return (dialog = open_dialog<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr;
        }));
        if (c.response == GTK_RESPONSE_ACCEPT) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
            pump(200);
        }
        gtk_dialog_response(dialog, c.response);
        ASSERT_TRUE(wait_until([&] { return answers.size() == 1; }));
        EXPECT_EQ(answers[0], c.answer) << answers[0].dump();
        pump(50);
    }
    g_remove(file.c_str());
    g_rmdir(dir);
    g_free(dir);
}

}  // namespace
}  // namespace desktop_test
