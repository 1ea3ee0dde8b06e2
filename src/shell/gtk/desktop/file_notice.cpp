// Notifications about files the client wrote (downloads), whose action shows the file.
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {

using namespace detail;

void notify_file(const std::string& title, const std::string& body, const std::string& path) {
    auto bus = session_bus();
    if (!bus) return;
    Notification n;
    n.title = title;
    n.body = body;
    n.icon = "folder-download";
    // One action, the default one: servers that draw it as a button (xfce4-notifyd) show one
    // "Show in Folder", the others take a click on the notification.
    auto show = [path](std::string) {
        if (auto status = reveal_item_in_dir(path); !status)
            g_printerr("corvala: cannot show %s: %s\n", path.c_str(),
                       status.error().description().c_str());
    };
    send_notification(*bus, n, {"default", "Show in Folder"}, show, [](Result<guint32> id) {
        if (!id) g_printerr("corvala: %s\n", id.error().description().c_str());
    });
}

}  // namespace corvala::gtk::desktop
