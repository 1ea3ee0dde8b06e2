// The system's default handlers: URLs and files open in the programs the user chose.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

Status launch_default(const char* uri) {
    GErrorHolder error;
    // The programs started here find their own session bus, as they would from a menu.
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    if (no_session_bus_address())
        g_app_launch_context_unsetenv(context.get(), "DBUS_SESSION_BUS_ADDRESS");
    // ... and the user's cache home, not the client's own.
    if (!state().users_cache_home.empty())
        g_app_launch_context_setenv(context.get(), "XDG_CACHE_HOME",
                                    state().users_cache_home.c_str());
    if (!g_app_info_launch_default_for_uri(uri, context.get(), error.out())) {
        return make_error("cannot open " + std::string(uri) + ": " + error.message());
    }
    return {};
}

void open_parent(const std::string& path) {
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GCharPtr uri(g_filename_to_uri(dir.get(), nullptr, nullptr));
    if (uri) (void)launch_default(uri.get());
}

}  // namespace

Status open_url(std::string_view url) {
    std::string text(url);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return make_error("not an absolute URL: " + text);
    }
    return launch_default(text.c_str());
}

Status reveal_item_in_dir(std::string_view path_view) {
    std::string path(path_view);
    if (path.find('\0') != std::string::npos || !g_path_is_absolute(path.c_str())) {
        return make_error("not an absolute path: " + path);
    }
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return make_error("no such file: " + path);
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return make_error("not a file name: " + path);

    auto bus = session_bus();
    if (!bus) {
        open_parent(path);
        return {};
    }
    const gchar* uris[] = {uri.get(), nullptr};
    // The file manager shows the item selected; without one, the folder opens as it can.
    g_dbus_connection_call(
        *bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> item(static_cast<std::string*>(data));
            guarded("reveal item", [&] {
                GErrorHolder error;
                GVariantPtr reply = take_variant(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) open_parent(*item);
            });
        },
        new std::string(path));
    return {};
}

}  // namespace corvala::gtk::desktop
