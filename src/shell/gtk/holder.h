// Owning holders for GLib, GObject and libsoup references: one release function per type,
// run once when the holder goes away.
#pragma once

#include <glib-object.h>
#include <libsoup/soup.h>

#include <memory>

namespace corvala::gtk {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GCharPtr = Owned<gchar, g_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GErrorPtr = Owned<GError, g_error_free>;
using GListPtr = Owned<GList, g_list_free>;  // the list only, not what its entries point to
using SoupHeadersPtr = Owned<SoupMessageHeaders, soup_message_headers_unref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference to an object the caller does not own ("transfer none").
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

}  // namespace corvala::gtk
