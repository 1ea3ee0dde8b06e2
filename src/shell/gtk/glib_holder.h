// Owning holders for GLib and GObject references: one release function per type, run once
// when the holder goes away. GLib and GObject only; a holder of a type from a library above
// them (GIO's introspection data, WebKit's scripts) lives beside its one user.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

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
using GListPtr = Owned<GList, g_list_free>;     // the list only, not what its entries point to
using GSListPtr = Owned<GSList, g_slist_free>;  // likewise
using GVariantPtr = Owned<GVariant, g_variant_unref>;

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

// The object a weak reference names, with a reference of its own; null once it has gone.
template <class T = GObject>
GObjectPtr<T> strong(GWeakRef* weak) {
    return GObjectPtr<T>(static_cast<T*>(g_weak_ref_get(weak)));
}

// Owns a GVariant: a floating one (a g_variant_new… result) by sinking it, any other by
// taking over the reference the caller owns.
inline GVariantPtr take_variant(GVariant* value) {
    return GVariantPtr(value ? g_variant_take_ref(value) : nullptr);
}

// Owns the GError a GLib call reports; `out()` hands its address to the call.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    const GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ ? error_->message : "unknown error"; }

  private:
    GError* error_ = nullptr;
};

}  // namespace corvala::gtk
