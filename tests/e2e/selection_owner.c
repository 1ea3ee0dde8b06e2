/* Another X client that owns a selection: CLIPBOARD unless another is named (such as
 * CLIPBOARD_MANAGER). With TEXT it answers every request as a program holding that text does
 * (TARGETS, UTF8_STRING, STRING); with --hang it never answers, as a program that hangs.
 * Prints "owned" once the server names it the owner, then "request TARGET" for every
 * conversion asked of it, until killed.
 *
 *   selection_owner [--selection NAME] (--hang | TEXT) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static void answer(Display *display, const XSelectionRequestEvent *request, const char *text) {
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom property = request->property != None ? request->property : request->target;
    XSelectionEvent reply = {0};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request->requestor;
    reply.selection = request->selection;
    reply.target = request->target;
    reply.time = request->time;
    reply.property = property;
    if (request->target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                        (const unsigned char *)offered, 3);
    } else if (request->target == utf8 || request->target == XA_STRING) {
        XChangeProperty(display, request->requestor, property, request->target, 8,
                        PropModeReplace, (const unsigned char *)text, (int)strlen(text));
    } else {
        reply.property = None;
    }
    XSendEvent(display, request->requestor, False, 0, (XEvent *)&reply);
    XFlush(display);
}

int main(int argc, char **argv) {
    const char *name = "CLIPBOARD";
    const char *text = NULL;
    int hang = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--selection") == 0 && i + 1 < argc)
            name = argv[++i];
        else if (strcmp(argv[i], "--hang") == 0)
            hang = 1;
        else
            text = argv[i];
    }
    if (!hang && !text) {
        fprintf(stderr, "usage: selection_owner [--selection NAME] (--hang | TEXT)\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    Atom selection = XInternAtom(display, name, False);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, window, CurrentTime);
    if (XGetSelectionOwner(display, selection) != window) {
        puts("refused");
        return 1;
    }
    puts("owned");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            char *target = XGetAtomName(display, event.xselectionrequest.target);
            printf("request %s\n", target ? target : "?");
            fflush(stdout);
            if (target) XFree(target);
            if (!hang) answer(display, &event.xselectionrequest, text);
        } else if (event.type == SelectionClear) {
            puts("cleared");
            fflush(stdout);
        }
    }
}
