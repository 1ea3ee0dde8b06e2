// The application's org.freedesktop.Application object on the session bus, through which the
// desktop announces newly opened deep links (and activations) to the running instance.
#include <string>

#include "shell/gtk/desktop/internal.h"
#include "shell/json_text.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr const char* kApplicationXml = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

const NodeInfoRef& application_info() {
    static const NodeInfoRef info(kApplicationXml);
    return info;
}

// Every string of an "as" value, as JSON array text.
std::string uris_json(GVariant* uris) {
    Json list = Json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, uris);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(&iter, "&s", &uri))
        list.push_back(std::string(uri));
    return to_json_text(list);
}

// The launch's token in the platform data of Open and Activate.
ActivationToken token_of(GVariant* platform_data) {
    ActivationToken token;
    const gchar* text = nullptr;
    if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &text)) token.startup_id = text;
    if (g_variant_lookup(platform_data, "activation-token", "&s", &text)) token.xdg_token = text;
    return token;
}

void on_application_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                         gpointer) {
    guarded("application call", [&] {
        std::string name = method;
        const Events& events = state().events;
        if (name == "Open" && g_variant_is_of_type(params, G_VARIANT_TYPE("(asa{sv})"))) {
            GVariantPtr uris = take_variant(g_variant_get_child_value(params, 0));
            GVariantPtr platform_data = take_variant(g_variant_get_child_value(params, 1));
            std::string text = uris_json(uris.get());
            g_dbus_method_invocation_return_value(invocation, nullptr);
            invocation = nullptr;
            if (events.activation_token) events.activation_token(token_of(platform_data.get()));
            if (events.deep_link_announcement) events.deep_link_announcement(text);
            return;
        }
        if (name == "Activate" && g_variant_is_of_type(params, G_VARIANT_TYPE("(a{sv})"))) {
            GVariantPtr platform_data = take_variant(g_variant_get_child_value(params, 0));
            g_dbus_method_invocation_return_value(invocation, nullptr);
            invocation = nullptr;
            if (events.activation_token) events.activation_token(token_of(platform_data.get()));
            if (events.activate) events.activate();
            return;
        }
        // ActivateAction: the client has no actions.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        invocation = nullptr;
    });
    if (invocation) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "internal error");
    }
}

const GDBusInterfaceVTable kApplicationVtable = {on_application_call, nullptr, nullptr, {}};

std::string object_path_for(const std::string& app_id) {
    std::string path = "/";
    for (char c : app_id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        path += c == '.' ? '/' : (plain ? c : '_');
    }
    return path;
}

}  // namespace

// The connection is there: export the application object and own its name.
void detail::export_application(GDBusConnection* bus) {
    // The client's end must not end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GErrorHolder error;
    // Fails only when the path is taken, which nothing in this process does.
    (void)g_dbus_connection_register_object(
        bus, object_path_for(state().app_id).c_str(),
        application_info().interface("org.freedesktop.Application"), &kApplicationVtable, nullptr,
        nullptr, error.out());
    // Owned by the primary instance so that activation through the desktop entry reaches it;
    // another owner (an older instance on this bus) keeps the name.
    g_bus_own_name_on_connection(bus, state().app_id.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvala::gtk::desktop
