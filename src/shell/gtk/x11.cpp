#include <gdk/gdkx.h>

#include "shell/gtk/compat.h"

namespace corvala::gtk::compat {

guint32 server_time(GdkWindow* window) {
    if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
    return GDK_CURRENT_TIME;
}

}  // namespace corvala::gtk::compat
