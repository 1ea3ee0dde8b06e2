// Shared pieces of the desktop services: RAII holders for GLib references, the session-bus
// state set up by start(), and the guard that keeps C++ exceptions out of GLib callbacks.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/desktop/desktop.h"

namespace corvala::gtk::desktop::detail {

// Owns one reference of a GObject.
template <class T>
class ObjectRef {
  public:
    ObjectRef() = default;
    explicit ObjectRef(T* adopted) : p_(adopted) {}
    ObjectRef(const ObjectRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    ObjectRef(ObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ObjectRef& operator=(ObjectRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ObjectRef() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// Owns one reference of a GVariant; adopting a floating value takes that reference.
class VariantRef {
  public:
    VariantRef() = default;
    explicit VariantRef(GVariant* v) : v_(v ? g_variant_take_ref(v) : nullptr) {}
    VariantRef(const VariantRef& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
    VariantRef(VariantRef&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    VariantRef& operator=(VariantRef o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    ~VariantRef() {
        if (v_) g_variant_unref(v_);
    }
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

  private:
    GVariant* v_ = nullptr;
};

// Owns a GError; `out()` hands its address to a GLib call.
class ErrorRef {
  public:
    ErrorRef() = default;
    ErrorRef(const ErrorRef&) = delete;
    ErrorRef& operator=(const ErrorRef&) = delete;
    ~ErrorRef() { g_clear_error(&e_); }
    GError** out() {
        g_clear_error(&e_);
        return &e_;
    }
    GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    std::string message() const { return e_ ? e_->message : "unknown error"; }

  private:
    GError* e_ = nullptr;
};

// Owns a g_malloc'ed string.
class CharsRef {
  public:
    explicit CharsRef(gchar* adopted = nullptr) : p_(adopted) {}
    CharsRef(const CharsRef&) = delete;
    CharsRef& operator=(const CharsRef&) = delete;
    ~CharsRef() { g_free(p_); }
    gchar* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    gchar* p_ = nullptr;
};

// Owns a GDBusNodeInfo parsed from introspection XML that is part of the program.
class NodeInfoRef {
  public:
    explicit NodeInfoRef(const char* xml);
    NodeInfoRef(const NodeInfoRef&) = delete;
    NodeInfoRef& operator=(const NodeInfoRef&) = delete;
    ~NodeInfoRef() {
        if (info_) g_dbus_node_info_unref(info_);
    }
    GDBusInterfaceInfo* interface(const char* name) const {
        return g_dbus_node_info_lookup_interface(info_, name);
    }

  private:
    GDBusNodeInfo* info_ = nullptr;
};

// Runs `f` and swallows every exception: used at each entry from a GLib callback.
template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// The state shared by the services: the events of the host and the session bus.
struct State {
    Events events;
    std::string app_id;
    bool started = false;
    bool connecting = false;  // start() asked for the session bus, which has not answered yet
    ObjectRef<GDBusConnection> session;
    ObjectRef<GCancellable> connect_cancel;
    guint connect_deadline = 0;
    std::string session_error;  // why there is no session bus
    std::vector<std::function<void(Result<GDBusConnection*>)>> waiting;  // for the connection
};
State& state();

// The session bus, or the error "no session bus: …" (also while it is still connecting).
Result<GDBusConnection*> session_bus();
bool session_connecting();

// Runs `use` with the session bus or the error why there is none: at once when start()
// has had its answer, else when that answer comes (within 2 s).
using SessionUse = std::function<void(Result<GDBusConnection*>)>;
void with_session_bus(SessionUse use);

// The session-bus address settle_session_bus_address() sets when there is no bus: a
// transport that neither GIO nor libdbus knows, so that every attempt fails at once.
inline constexpr const char* kNoSessionBusAddress = "disabled:";
bool no_session_bus_address();

// Text of a desktop entry's LauncherEntry URI and the desktop-file id.
std::string desktop_file_id();

// Hands one press or release of a registered shortcut to the host.
void report_shortcut(const Shortcut& shortcut, ShortcutState st);

}  // namespace corvala::gtk::desktop::detail
