/* Holds a passive grab of Ctrl+Shift+R on the root window (with the Caps Lock and Num Lock
 * variants) until killed, so the client's own grab of the combination meets BadAccess.
 * Prints "grabbed" once the server has accepted the grabs, or "refused" and exits 1. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <unistd.h>

static int refused = 0;

static int on_error(Display *display, XErrorEvent *event) {
    (void)display;
    if (event->error_code == BadAccess) refused = 1;
    return 0;
}

int main(void) {
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(on_error);
    Window root = DefaultRootWindow(display);
    KeyCode r = XKeysymToKeycode(display, XK_r);
    const unsigned int base = ControlMask | ShiftMask;
    const unsigned int extra[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (unsigned int i = 0; i < sizeof extra / sizeof extra[0]; ++i)
        XGrabKey(display, r, base | extra[i], root, True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (refused) {
        puts("refused");
        return 1;
    }
    puts("grabbed");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
