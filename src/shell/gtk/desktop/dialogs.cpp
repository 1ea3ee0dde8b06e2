// Native message and file dialogs. Both are shown without blocking: the answer arrives
// through the caller's callback when the user responds.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/ascii.h"
#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

using Done = std::function<void(Result<Json>)>;

// How to take each open dialog away, by id; an entry goes when its dialog does.
std::map<std::uint64_t, std::function<void()>>& open_dialogs() {
    // One map serves message and file dialogs alike, so an id has to be unique among all open
    // dialogs; a second dialog under the same id would replace the first one's entry.
    static std::map<std::uint64_t, std::function<void()>> dialogs;
    return dialogs;
}

// Belongs to its dialog, which deletes it when finalized. The destructor answers if nothing else
// has, so the caller hears back exactly once.
struct MessagePending {
    std::uint64_t id = 0;
    Done done;
    MessageButtons buttons = MessageButtons::Ok;
    bool answered = false;

    void answer(Result<Json> result) {
        if (answered) return;
        // Set before the callback runs, so a callback that closes this same dialog cannot cause a
        // second answer.
        answered = true;
        if (done) guarded("dialog answer", [&] { done(std::move(result)); });
    }
    ~MessagePending() {
        // The entry holds a bare dialog pointer and must not outlive the dialog.
        open_dialogs().erase(id);
        // Destroyed without a response (its parent or its page went away): counts as closed.
        answer(Json(closed_answer()));
    }
    const char* closed_answer() const {
        switch (buttons) {
            case MessageButtons::Ok:
                return "Ok";
            case MessageButtons::OkCancel:
                return "Cancel";
            case MessageButtons::YesNo:
                return "No";
        }
        // Reached only by a value outside the enumerators.
        return "Cancel";
    }
};

// Turns GTK's response into the name the caller gets. Escape arrives as a response that matches no
// case, so an OkCancel dialog answers "Cancel" and a YesNo dialog "No".
const char* response_name(const MessagePending& pending, gint response) {
    switch (response) {
        case GTK_RESPONSE_OK:
            return "Ok";
        case GTK_RESPONSE_CANCEL:
            return "Cancel";
        case GTK_RESPONSE_YES:
            return "Yes";
        case GTK_RESPONSE_NO:
            return "No";
        default:
            return pending.closed_answer();  // closed by the window manager or Escape
    }
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    guarded("message dialog response", [&] {
        auto* pending = static_cast<MessagePending*>(data);
        pending->answer(Json(response_name(*pending, response)));
    });
    // Comes after the answer, since destroying the dialog can delete the pending record; its
    // destructor then finds the answer already given.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// Glob patterns for one extension, in both letter cases ("png" → "*.png", "*.PNG").
void add_extension(GtkFileFilter* filter, const std::string& extension) {
    // An empty extension or "*" lets every file through.
    if (extension.empty() || extension == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        return;
    }
    const std::string lower = ascii::lower(extension), upper = ascii::upper(extension);
    gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
    // An extension without letters, such as "001", is the same in both cases and gets one pattern.
    // Mixed case is not covered: "png" does not match "a.Png".
    if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
}

// Unlike the message record, this one is owned by no widget: on_file_response frees it, whether
// called by the signal or by close_dialog.
struct FilePending {
    std::uint64_t id = 0;
    Done done;
    bool multiple = false;
    GObjectPtr<GtkFileChooserNative> native;  // released after the response
};

Json chosen_files(GtkFileChooser* chooser, bool multiple) {
    const GSListPtr files(gtk_file_chooser_get_filenames(chooser));
    Json paths = Json::array();
    for (GSList* f = files.get(); f; f = f->next) {
        // Each name is a separate allocation that the caller of gtk_file_chooser_get_filenames
        // must free, apart from the list itself.
        GCharPtr name(static_cast<gchar*>(f->data));
        paths.push_back(std::string(name.get()));
    }
    // The shape follows the request, not the number chosen: with multiple, one file is still an
    // array of one; without it, the answer is a bare path, or null when there is none.
    if (multiple) return paths;
    if (paths.empty()) return nullptr;
    return paths[0];
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership, so the record and its reference to the native dialog go when this function
    // returns.
    std::unique_ptr<FilePending> pending(static_cast<FilePending*>(data));
    open_dialogs().erase(pending->id);
    // The handler's data is about to be freed, so no later response may reach it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    guarded("file dialog response", [&] {
        Json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            answer = chosen_files(GTK_FILE_CHOOSER(dialog), pending->multiple);
        }
        if (pending->done) pending->done(std::move(answer));
    });
}

void set_default_path(GtkFileChooser* chooser, const FileDialog& d) {
    const std::string& path = d.default_path;
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GCharPtr base(g_path_get_basename(path.c_str()));
    // For a save to "/tmp/a.txt" the folder becomes /tmp and the name "a.txt". A bare "a.txt" has
    // the dirname ".", which is why the path must be absolute before its folder is used.
    if (g_path_is_absolute(path.c_str()) && g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, dir.get());
    }
    if (d.save) {
        gtk_file_chooser_set_current_name(chooser, base.get());
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

}  // namespace

void message_dialog(std::uint64_t id, GtkWindow* parent, const MessageDialog& d, Done done) {
    auto pending = std::make_unique<MessagePending>();
    pending->done = std::move(done);
    pending->buttons = d.buttons;
    if (!gdk_display_get_default()) {
        // Keeps the destructor from adding a closed answer after the error.
        pending->answered = true;
        pending->done(make_error("no display for the dialog"));
        return;
    }
    // The message goes through "%s" so that a percent sign in it is not read as a format. GTK adds
    // no buttons itself; those added below carry the response ids that response_name knows.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    switch (d.buttons) {
        case MessageButtons::Ok:
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
            break;
        case MessageButtons::OkCancel:
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                   GTK_RESPONSE_OK, nullptr);
            break;
        case MessageButtons::YesNo:
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes",
                                   GTK_RESPONSE_YES, nullptr);
            break;
    }
    // The record lives as long as the dialog; its end answers a dialog that got no response.
    MessagePending* raw = pending.release();
    raw->id = id;
    g_object_set_data_full(G_OBJECT(dialog), "corvala-pending", raw,
                           [](gpointer p) { delete static_cast<MessagePending*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), raw);
    // Destroying is enough to close: the record's destructor then gives the closed answer.
    open_dialogs()[id] = [dialog] { gtk_widget_destroy(dialog); };
    // Destruction comes before finalization, so the entry goes while the record still exists and
    // before its dialog pointer can dangle.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         open_dialogs().erase(static_cast<MessagePending*>(p)->id);
                     }),
                     raw);
    gtk_widget_show_all(dialog);
}

void file_dialog(std::uint64_t id, GtkWindow* parent, const FileDialog& d, Done done) {
    if (!gdk_display_get_default()) {
        if (done) done(make_error("no display for the dialog"));
        return;
    }
    GtkFileChooserAction action = d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : d.save    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !d.title.empty() ? d.title.c_str()
                        : d.save         ? "Save File"
                        : d.directory    ? "Choose Folder"
                                         : "Open File";
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, action, d.save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // Saving takes a single name, so multiple is ignored there; the record below uses the same
    // condition, which keeps the answer's shape in step with the chooser.
    gtk_file_chooser_set_select_multiple(chooser, d.multiple && !d.save);
    if (d.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const FileFilter& f : d.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser sinks it
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions)
            add_extension(filter, ext);
        gtk_file_chooser_add_filter(chooser, filter);
    }
    set_default_path(chooser, d);

    // The record takes over the reference that the constructor returned, which keeps the native
    // dialog alive until the response.
    auto* pending = new FilePending{id, std::move(done), d.multiple && !d.save, adopt(native)};
    g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
    // Hiding emits no response: the cancel answer is given here, as a dismissal gives it.
    open_dialogs()[id] = [native, pending] {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native));
        on_file_response(GTK_NATIVE_DIALOG(native), GTK_RESPONSE_CANCEL, pending);
    };
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void close_dialog(std::uint64_t id) {
    auto& dialogs = open_dialogs();
    auto it = dialogs.find(id);
    if (it == dialogs.end()) return;
    // Moved out of the map before the call, because closing erases the entry for this id and would
    // otherwise destroy the function while it runs. An id that is no longer open is ignored.
    auto close = std::move(it->second);
    dialogs.erase(it);
    close();
}

}  // namespace corvala::gtk::desktop
