// Page and context images as pixbufs, for GTK widgets and the desktop services alike.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/glib_holder.h"
#include "shell/types.h"

namespace corvala::gtk {

// A pixbuf of the image's straight RGBA pixels; null when it has no pixels or its pixel data
// does not match its size.
inline GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
    if (image.width == 0 || image.height == 0 || !rgba_matches(image)) return nullptr;
    const GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

}  // namespace corvala::gtk
