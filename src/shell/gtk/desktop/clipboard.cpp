// The clipboard's text. Reading it asks the program that owns the clipboard, which answers
// when it likes or never: the read is answered from the main loop, and an owner that has not
// answered within kOwnerAnswerMs is given up on. Writing takes the clipboard at once.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {

namespace {

constexpr guint kOwnerAnswerMs = 3000;
// Reads GTK has not had its answer to, the given-up ones too (GTK itself gives up on an owner
// only after half a minute per format): a page asking again and again of a hung owner gets a
// refusal, not an X window and a wait each.
constexpr int kMaxWaitingReads = 16;

int& waiting_reads() {
    static int count = 0;
    return count;
}

// One read, answered once: by GTK's callback or by the deadline, whichever comes first. GTK's
// callback and the deadline each hold it.
struct Read {
    std::function<void(Result<std::string>)> done;
    guint deadline = 0;
};
using ReadRef = std::shared_ptr<Read>;

void answer(Read& read, Result<std::string> text) {
    if (!read.done) return;
    auto done = std::move(read.done);
    read.done = nullptr;
    done(std::move(text));
}

gboolean on_deadline(gpointer data) {
    Read& read = **static_cast<ReadRef*>(data);
    read.deadline = 0;
    guarded("clipboard read",
            [&] { answer(read, make_error("the clipboard's owner did not answer")); });
    return G_SOURCE_REMOVE;
}

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<ReadRef> held(static_cast<ReadRef*>(data));
    Read& read = **held;
    --waiting_reads();
    if (read.deadline) g_source_remove(std::exchange(read.deadline, 0));
    guarded("clipboard read", [&] { answer(read, std::string(text ? text : "")); });
}

}  // namespace

void clipboard_read_text(std::function<void(Result<std::string>)> done) {
    if (!gdk_display_get_default()) return done(make_error("no display for the clipboard"));
    if (waiting_reads() >= kMaxWaitingReads)
        return done(make_error("too many clipboard reads: " + std::to_string(kMaxWaitingReads) +
                               " are waiting for the clipboard's owner"));
    auto read = std::make_shared<Read>();
    read->done = std::move(done);
    read->deadline =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kOwnerAnswerMs, on_deadline, new ReadRef(read),
                           [](gpointer data) { delete static_cast<ReadRef*>(data); });
    ++waiting_reads();
    // The callback may come before this returns, when the client owns the clipboard itself.
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                               new ReadRef(read));
}

Status clipboard_write_text(std::string_view text) {
    if (!gdk_display_get_default()) return make_error("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // A clipboard manager keeps the text once the client exits, when GTK hands it over there
    // (bounded by GTK). Handing it over now would wait for the manager.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

}  // namespace corvala::gtk::desktop
