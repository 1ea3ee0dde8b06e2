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

// The straight RGBA pixels of an 8-bit RGB(A) pixbuf (opaque where it has no alpha); an
// empty image for any other layout.
inline Image image_of(GdkPixbuf* pixbuf) {
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return {};
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return {};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Image out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    out.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + x * channels;
            out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
        }
    }
    return out;
}

}  // namespace corvala::gtk
