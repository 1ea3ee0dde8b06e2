// System-wide hotkeys as passive key grabs on the X11 root window.
//
// The grabs live on a connection of their own, watched on the UI thread's main context, so
// GTK's event handling never sees them. One physical press is one Pressed event: the
// server's auto-repeat is made detectable (repeats arrive as extra key presses without
// releases) and the key's down state filters them out.
#include <glib-unix.h>

#include <string>
#include <vector>

#include "shell/gtk/desktop/internal.h"

// Xlib after the project's headers: it defines macros (Status, None) that clash with them.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// clang-format on
#undef Status

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
};

struct Hotkeys {
    Display* display = nullptr;
    guint watch = 0;
    std::vector<Grab> grabs;
};

Hotkeys& hotkeys() {
    static Hotkeys h;
    return h;
}

// Num Lock is Mod2 on every common keymap; the grab is repeated with it and Caps Lock.
constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

Result<KeySym> keysym_for(const std::string& code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        return static_cast<KeySym>(XK_a + (code[3] - 'A'));
    }
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
        return static_cast<KeySym>(XK_0 + (code[5] - '0'));
    }
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        std::string digits = code.substr(1);
        bool numeric = digits[0] != '0';
        for (char c : digits)
            numeric = numeric && c >= '0' && c <= '9';
        int n = numeric ? std::stoi(digits) : 0;
        if (n >= 1 && n <= 12) return static_cast<KeySym>(XK_F1 + (n - 1));
    }
    return make_error("unsupported key code: " + code);
}

unsigned x_modifiers(std::uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Shift)) mask |= ShiftMask;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Control)) mask |= ControlMask;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Alt)) mask |= Mod1Mask;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Super)) mask |= Mod4Mask;
    return mask;
}

// An auto-repeat the server could not make detectable: a release immediately followed by
// a press of the same key with the same time stamp.
bool is_repeat_release(Display* display, const XKeyEvent& release) {
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
}

void handle(Display* display, const XEvent& event) {
    constexpr unsigned kIgnored = LockMask | Mod2Mask;
    for (Grab& grab : hotkeys().grabs) {
        if (event.xkey.keycode != grab.keycode) continue;
        if (event.type == KeyPress && (event.xkey.state & ~kIgnored) == grab.modifiers) {
            if (grab.down) return;
            grab.down = true;
            return report_shortcut(grab.shortcut, ShortcutState::Pressed);
        }
        if (event.type == KeyRelease && grab.down) {
            if (is_repeat_release(display, event.xkey)) return;
            grab.down = false;
            return report_shortcut(grab.shortcut, ShortcutState::Released);
        }
    }
}

void drain() {
    Display* display = hotkeys().display;
    while (display && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) handle(display, event);
    }
}

gboolean on_readable(gint, GIOCondition, gpointer) {
    guarded("hotkey events", drain);
    return G_SOURCE_CONTINUE;
}

// Errors of the grab requests, collected by a temporary handler.
int g_grab_error = 0;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == hotkeys().display) {
        if (g_grab_error == 0) g_grab_error = event->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

Result<Display*> connection() {
    Hotkeys& h = hotkeys();
    if (h.display) return h.display;
    std::string name;
    if (GdkDisplay* gdk = gdk_display_get_default()) {
        if (!GDK_IS_X11_DISPLAY(gdk)) return make_error("no X11 display");
        name = gdk_display_get_name(gdk);
    } else if (const char* env = g_getenv("DISPLAY"); env && *env) {
        name = env;
    } else {
        return make_error("no X11 display");
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return make_error("no X11 display (cannot open " + name + ")");
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    h.display = display;
    h.watch = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_readable, nullptr);
    return display;
}

}  // namespace

void detail::report_shortcut(const Shortcut& shortcut, ShortcutState st) {
    if (state().events.shortcut)
        guarded("shortcut", [&] { state().events.shortcut(shortcut, st); });
}

Result<std::string> shortcut_trigger(const Shortcut& shortcut) {
    auto keysym = keysym_for(shortcut.code);
    if (!keysym) return keysym.error();
    // The modifier names of the XDG shortcuts notation, and the key by its keysym name as
    // xkbcommon (and Xlib) spell it: the unshifted symbol, "r" for the R key.
    std::string text;
    constexpr std::pair<Modifier, const char*> kNames[] = {{Modifier::Control, "CTRL"},
                                                           {Modifier::Alt, "ALT"},
                                                           {Modifier::Shift, "SHIFT"},
                                                           {Modifier::Super, "LOGO"}};
    for (const auto& [modifier, name] : kNames)
        if (shortcut.modifiers & static_cast<std::uint32_t>(modifier)) text.append(name) += '+';
    const char* key = XKeysymToString(*keysym);
    if (!key) return make_error("unsupported key code: " + shortcut.code);
    return text + key;
}

corvala::Status register_shortcut(const Shortcut& shortcut) {
    Hotkeys& h = hotkeys();
    for (const Grab& grab : h.grabs) {
        if (grab.shortcut == shortcut) return {};
    }
    auto keysym = keysym_for(shortcut.code);
    if (!keysym) return keysym.error();
    auto display = connection();
    if (!display) return display.error();
    KeyCode keycode = XKeysymToKeycode(*display, *keysym);
    if (keycode == 0) return make_error("the key " + shortcut.code + " is not on the keyboard");
    unsigned modifiers = x_modifiers(shortcut.modifiers);
    Window root = DefaultRootWindow(*display);

    XSync(*display, False);
    g_grab_error = 0;
    g_previous_handler = XSetErrorHandler(on_x_error);
    for (unsigned locks : kLockCombinations) {
        XGrabKey(*display, keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(*display, False);
    int error = g_grab_error;
    if (error != 0) {
        for (unsigned locks : kLockCombinations)
            XUngrabKey(*display, keycode, modifiers | locks, root);
        XSync(*display, False);
    }
    XSetErrorHandler(g_previous_handler);
    g_previous_handler = nullptr;
    // Events read while waiting for the server are in Xlib's queue, not on the socket.
    g_idle_add(
        [](gpointer) -> gboolean {
            guarded("hotkey events", drain);
            return G_SOURCE_REMOVE;
        },
        nullptr);

    if (error == BadAccess)
        return make_error("the key combination is already taken by another program");
    if (error != 0)
        return make_error("the key combination cannot be grabbed (X error " +
                          std::to_string(error) + ")");
    h.grabs.push_back(Grab{shortcut, keycode, modifiers, false});
    return {};
}

}  // namespace corvala::gtk::desktop
