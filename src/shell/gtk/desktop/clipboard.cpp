// The clipboard's text.
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {

// Reads and writes the desktop's CLIPBOARD selection as text, with an error from either function
// when there is no default display. Reading waits for the owner's answer and gives an empty string
// when no text comes back; writing also asks for the text to be stored, so it can outlive this
// process.
Result<std::string> clipboard_read_text() {
    if (!gdk_display_get_default()) return make_error("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GCharPtr text(gtk_clipboard_wait_for_text(clipboard));
    return std::string(text ? text.get() : "");
}

Status clipboard_write_text(std::string_view text) {
    if (!gdk_display_get_default()) return make_error("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return {};
}

}  // namespace corvala::gtk::desktop
