// System-wide shortcuts on Wayland sessions: the XDG desktop portal's GlobalShortcuts
// interface, where the compositor (not a key grab) decides what reaches which client.
//
// One session per process, set up in steps that each wait for an asynchronous answer on the
// UI thread's main context, never blocking it:
//   1. Register the application id with the portal's host registry (newer portals offer
//      org.freedesktop.host.portal.Registry; it must come before any other portal call, so
//      the portal knows which desktop entry asks). Older portals lack it: no reason to stop.
//   2. Read the GlobalShortcuts interface's version.
//   3. CreateSession with the one shortcut in its options, then wait for its Request's
//      Response with the session handle.
//   4. BindShortcuts with the same shortcut, then wait for its Request's Response.
// Each Request's Response signal is subscribed before the method is called, on the path the
// portal gives the Request: /org/freedesktop/portal/desktop/request/<the caller's unique name
// without its ':' and with '_' for '.'>/<handle_token>. Once bound, the session's Activated
// signals reach the host as presses, Deactivated ones as releases.
//
// The portal's name is watched from the start, and the steps run against each owner it gets:
// first against the one found when the watch starts (or against none, which gives the reason
// to whoever registered), then once more for every new owner while the shortcut is not bound
// (a portal that starts late, or restarts). Never twice against the same owner, so a portal
// that refuses costs one line, not a loop.
#include <memory>
#include <string>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Everything used here is in the interface's first version.
constexpr guint32 kMinimumVersion = 1;
// Method calls answer at once (a Request's Response may wait for the user, without limit).
constexpr int kCallTimeoutMs = 5000;

using ResponseStep = void (*)(guint32 code, GVariant* results);

struct Portal {
    Shortcut shortcut;
    std::function<void(Status)> done;  // until the outcome is known
    bool started = false;
    bool bound = false;
    GObjectPtr<GDBusConnection> bus;
    unsigned tokens = 0;
    std::string session;  // the session handle, once the portal gave one
    // The Request being waited for: its path, the subscription to its Response, what then.
    std::string request_path;
    guint response_watch = 0;
    ResponseStep next = nullptr;
    guint activated_watch = 0;
    guint deactivated_watch = 0;
    // The portal's name: its owner now ("" for none), the owner the last binding ran against,
    // whether the steps are under way, whether the shortcut was ever bound.
    guint name_watch = 0;
    bool owner_known = false;  // the watch has said once
    std::string owner;
    std::string tried_owner;
    bool busy = false;
    bool was_bound = false;
};

Portal& portal() {
    static Portal p;
    return p;
}

void unsubscribe(guint& watch) {
    if (watch) g_dbus_connection_signal_unsubscribe(portal().bus.get(), watch);
    watch = 0;
}

void close_session() {
    Portal& p = portal();
    unsubscribe(p.activated_watch);
    unsubscribe(p.deactivated_watch);
    if (p.session.empty()) return;
    // Nothing waits for the answer.
    g_dbus_connection_call(p.bus.get(), kPortalName, p.session.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    p.session.clear();
}

void bind_at_new_owner();

// The outcome: handed to whoever registered, once.
void finish(Status outcome) {
    Portal& p = portal();
    unsubscribe(p.response_watch);
    p.next = nullptr;
    p.busy = false;
    if (outcome) {
        p.bound = true;
        p.was_bound = true;
    } else {
        close_session();
    }
    auto done = std::move(p.done);
    p.done = nullptr;
    if (done) guarded("portal shortcut outcome", [&] { done(outcome); });
    // The name may have changed hands while the steps ran.
    if (!outcome) bind_at_new_owner();
}

bool portal_absent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

Error call_error(const std::string& what, const GErrorHolder& error) {
    if (portal_absent(error.get()))
        return make_error("no desktop portal on the session bus (" + std::string(kPortalName) +
                          ")");
    return make_error(what + ": " + error.message());
}

// A fresh token for a handle_token or session_handle_token: a valid object path element.
std::string next_token() {
    return "corvala" + std::to_string(++portal().tokens);
}

// The path of the Request object a call with handle_token `token` makes.
std::string request_path_for(const std::string& token) {
    const char* unique = g_dbus_connection_get_unique_name(portal().bus.get());
    std::string sender = unique && *unique == ':' ? unique + 1 : "";
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer) {
    guarded("portal response", [&] {
        Portal& p = portal();
        if (!p.next || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 0;
        GVariantPtr results = take_variant(g_variant_get_child_value(params, 1));
        g_variant_get_child(params, 0, "u", &code);
        ResponseStep next = p.next;
        unsubscribe(p.response_watch);  // a Request answers once
        p.next = nullptr;
        next(code, results.get());
    });
}

void watch_request(const std::string& path) {
    Portal& p = portal();
    unsubscribe(p.response_watch);
    p.request_path = path;
    p.response_watch = g_dbus_connection_signal_subscribe(
        p.bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, nullptr, nullptr);
}

// One method call that makes a Request, until its reply.
struct RequestCall {
    std::string path;  // where its Response is watched
    const char* what;  // for an error
};

// The reply of a method that made a Request. An error ends the binding while that Request is
// still the one waited for. A portal that chose another path than the one computed from the
// token gets its Response watched there. The Response may also have come already (it can
// arrive before the reply); the next step then waits on a Request of its own.
void on_request_made(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RequestCall> call(static_cast<RequestCall*>(data));
    guarded("portal request", [&] {
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        Portal& p = portal();
        const bool waited_for = p.next && p.request_path == call->path;
        if (!reply) {
            if (waited_for) finish(call_error(call->what, error));
            return;
        }
        const gchar* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        if (waited_for && call->path != handle) watch_request(handle);
    });
}

// Calls a method of the GlobalShortcuts interface that answers through a Request.
void call_with_request(const char* method, GVariant* params, const std::string& token,
                       ResponseStep next, const char* what) {
    auto call = std::make_unique<RequestCall>(RequestCall{request_path_for(token), what});
    watch_request(call->path);  // before the call: the Response may come first
    portal().next = next;
    g_dbus_connection_call(portal().bus.get(), kPortalName, kPortalPath, kShortcutsInterface,
                           method, params, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, on_request_made, call.release());
}

std::string refusal(const char* what, guint32 code) {
    const std::string reason = code == 1 ? "cancelled by the user" : "the desktop refused it";
    return std::string("the desktop portal ") + what + ": " + reason + " (response " +
           std::to_string(code) + ")";
}

// ---- Activation -------------------------------------------------------------------------------

void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer) {
    guarded("portal shortcut", [&] {
        Portal& p = portal();
        if (!p.bound || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (p.session != session || p.shortcut.id != id) return;
        report_shortcut(p.shortcut, std::string(signal) == "Activated" ? ShortcutState::Pressed
                                                                       : ShortcutState::Released);
    });
}

guint watch_shortcut_signal(const char* name) {
    return g_dbus_connection_signal_subscribe(portal().bus.get(), kPortalName, kShortcutsInterface,
                                              name, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_shortcut_signal, nullptr, nullptr);
}

// ---- The steps ----------------------------------------------------------------------------------

// Whether the answer's "shortcuts" (when the portal lists them) hold ours.
bool lists_shortcut(GVariant* results, const std::string& id) {
    GVariantPtr list =
        take_variant(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!list) return true;
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        const gchar* bound = nullptr;
        g_variant_get_child(list.get(), i, "(&s@a{sv})", &bound, nullptr);
        if (id == bound) return true;
    }
    return false;
}

void on_bound(guint32 code, GVariant* results) {
    if (code != 0) return finish(make_error(refusal("did not bind the shortcut", code)));
    if (!lists_shortcut(results, portal().shortcut.id))
        return finish(
            make_error("the desktop portal bound no shortcut \"" + portal().shortcut.id + "\""));
    finish({});
}

// The one shortcut as the portal's a(sa{sv}) list, floating. The trigger was checked when
// the binding began.
GVariant* shortcut_list() {
    const Shortcut& shortcut = portal().shortcut;
    auto trigger = shortcut_trigger(shortcut);
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&info, "{sv}", "description",
                          g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&info, "{sv}", "preferred_trigger",
                          g_variant_new_string(trigger ? trigger->c_str() : ""));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &info);
    return g_variant_builder_end(&shortcuts);
}

void bind() {
    Portal& p = portal();
    p.activated_watch = watch_shortcut_signal("Activated");
    p.deactivated_watch = watch_shortcut_signal("Deactivated");

    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // No parent window: the toplevel's export handle would need the xdg-foreign protocol.
    call_with_request(
        "BindShortcuts",
        g_variant_new("(o@a(sa{sv})sa{sv})", p.session.c_str(), shortcut_list(), "", &options),
        token, on_bound, "cannot bind the shortcut");
}

void on_session(guint32 code, GVariant* results) {
    if (code != 0) return finish(make_error(refusal("did not open a shortcut session", code)));
    // A string in the interface's text; some portals send an object path.
    GVariantPtr handle = take_variant(g_variant_lookup_value(results, "session_handle", nullptr));
    const bool usable = handle && (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH));
    const char* text = usable ? g_variant_get_string(handle.get(), nullptr) : "";
    if (!g_variant_is_object_path(text))
        return finish(make_error("the desktop portal's shortcut session has no handle"));
    portal().session = text;
    bind();
}

void create_session() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(token.c_str()));
    // The list also goes with the session: some portals bind only what CreateSession names
    // (and answer BindShortcuts with that); the others take it from BindShortcuts.
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
    call_with_request("CreateSession", g_variant_new("(a{sv})", &options), token, on_session,
                      "cannot open a shortcut session");
}

void on_version(GObject* source, GAsyncResult* result, gpointer) {
    guarded("portal version", [&] {
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply && portal_absent(error.get())) return finish(call_error("", error));
        if (!reply)
            return finish(make_error("the desktop portal has no GlobalShortcuts interface (" +
                                     error.message() + ")"));
        GVariantPtr boxed = take_variant(g_variant_get_child_value(reply.get(), 0));
        GVariantPtr value = take_variant(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
            return finish(make_error("the desktop portal's GlobalShortcuts version is no number"));
        const guint32 version = g_variant_get_uint32(value.get());
        if (version < kMinimumVersion)
            return finish(make_error("the desktop portal's GlobalShortcuts interface is version " +
                                     std::to_string(version) + ", version " +
                                     std::to_string(kMinimumVersion) + " or newer is needed"));
        create_session();
    });
}

void read_version() {
    g_dbus_connection_call(
        portal().bus.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_version, nullptr);
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    guarded("portal shortcut registration", [&] {
        GErrorHolder error;
        GVariantPtr reply = take_variant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply && portal_absent(error.get())) return finish(call_error("", error));
        // A portal without the registry (or one that refuses it) still serves the session.
        read_version();
    });
}

// The first call to the portal: the application's id, then the version, then the session.
void register_with_portal() {
    Portal& p = portal();
    p.busy = true;
    p.tried_owner = p.owner;
    g_dbus_connection_call(p.bus.get(), kPortalName, kPortalPath,
                           "org.freedesktop.host.portal.Registry", "Register",
                           g_variant_new("(sa{sv})", state().app_id.c_str(), nullptr), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_registered, nullptr);
}

// ---- A portal that starts late or comes back -------------------------------------------------

// The outcome of a binding at an owner the name got after the start: only a line (the one
// at the start went to whoever registered).
void report_late_binding(bool again, Status outcome) {
    const char* portal =
        again ? "the desktop portal that came back" : "the desktop portal that appeared";
    if (outcome)
        g_printerr("corvala: the hotkey is bound%s at %s\n", again ? " again" : "", portal);
    else if (again)
        g_printerr("corvala: the desktop portal came back but the hotkey is not bound again: %s\n",
                   outcome.error().description().c_str());
    else
        g_printerr("corvala: the desktop portal appeared but the hotkey is not bound: %s\n",
                   outcome.error().description().c_str());
}

// The steps again, from the registration on, when the name has an owner they have not run
// against and nothing is bound or under way.
void bind_at_new_owner() {
    Portal& p = portal();
    if (p.bound || p.busy || p.owner.empty() || p.owner == p.tried_owner) return;
    const bool again = p.was_bound;
    p.done = [again](Status outcome) { report_late_binding(again, outcome); };
    register_with_portal();
}

// The first word of the watch starts the binding the host asked for; later ones bind anew.
void on_owner_known() {
    Portal& p = portal();
    if (p.owner_known) return bind_at_new_owner();
    p.owner_known = true;
    register_with_portal();  // with no owner too: the reason reaches whoever registered
}

// The session went with the portal's old owner: nothing to close there.
void on_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
    guarded("portal vanished", [] {
        Portal& p = portal();
        p.owner.clear();
        if (p.bound) {
            unsubscribe(p.activated_watch);
            unsubscribe(p.deactivated_watch);
            p.session.clear();
            p.bound = false;
        }
        on_owner_known();
    });
}

void on_portal_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
    guarded("portal appeared", [&] {
        Portal& p = portal();
        p.owner = owner ? owner : "";
        // Steps begun with no owner run against the one that appears meanwhile (the bus
        // starts a portal it can activate for the first call).
        if (p.busy && p.tried_owner.empty()) p.tried_owner = p.owner;
        on_owner_known();
    });
}

// Asynchronous: the watch asks the bus for the name's owner and answers on the UI thread.
void watch_portal_name(GDBusConnection* bus) {
    Portal& p = portal();
    p.bus = retain(bus);
    p.name_watch =
        g_bus_watch_name_on_connection(p.bus.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_portal_appeared, on_portal_vanished, nullptr, nullptr);
}

}  // namespace

void bind_portal_shortcut(const Shortcut& shortcut, std::function<void(Status)> done) {
    Portal& p = portal();
    if (p.started) {
        if (p.bound && p.shortcut == shortcut) return done({});
        return done(make_error("the desktop portal binds one shortcut per run"));
    }
    if (shortcut.id.empty())
        return done(make_error("a shortcut needs an identifier for the desktop portal"));
    if (auto trigger = shortcut_trigger(shortcut); !trigger) return done(trigger.error());
    p.started = true;
    p.shortcut = shortcut;
    p.done = std::move(done);
    // The session bus answers start() asynchronously; the portal is asked once it has.
    with_session_bus([](Result<GDBusConnection*> bus) {
        if (bus) return watch_portal_name(*bus);
        portal().started = false;  // a later attempt may find a bus
        finish(bus.error());
    });
}

void close_portal_session() {
    Portal& p = portal();
    if (!p.bus) return;
    if (p.name_watch) g_bus_unwatch_name(p.name_watch);
    p.name_watch = 0;
    unsubscribe(p.response_watch);
    const bool open = !p.session.empty();
    close_session();
    // Out before the process ends: this waits for the write to the bus's socket only, never
    // for the portal.
    if (open) g_dbus_connection_flush_sync(p.bus.get(), nullptr, nullptr);
}

}  // namespace corvala::gtk::desktop
