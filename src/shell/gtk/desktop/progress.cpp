// Taskbar progress through the LauncherEntry signal: com.canonical.Unity.LauncherEntry.Update
// from an object of this application, which also answers Query with the current values.
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/desktop/internal.h"

namespace corvala::gtk::desktop {
namespace {

using namespace detail;

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

constexpr const char* kLauncherXml = R"(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>)";

struct Launcher {
    guint object_id = 0;
    LauncherView shown;                // what the taskbar is to show
    std::optional<LauncherView> sent;  // what the last Update announced
    bool waiting = false;              // for the session bus's connection
};

Launcher& launcher() {
    static Launcher l;
    return l;
}

std::string app_uri() {
    return "application://" + desktop_file_id();
}

std::string object_path() {
    return "/com/canonical/unity/launcherentry/" +
           std::to_string(g_str_hash(desktop_file_id().c_str()));
}

GVariant* properties() {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const LauncherView& shown = launcher().shown;
    g_variant_builder_add(&props, "{sv}", "progress",
                          g_variant_new_double(static_cast<double>(shown.percent) / 100.0));
    g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(shown.visible));
    return g_variant_builder_end(&props);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    // The only method is Query; GDBus has checked the (empty) argument list.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s@a{sv})", app_uri().c_str(), properties()));
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

Status export_object(GDBusConnection* bus) {
    if (launcher().object_id) return {};
    static const NodeInfoRef info(kLauncherXml);
    GErrorHolder error;
    launcher().object_id =
        g_dbus_connection_register_object(bus, object_path().c_str(), info.interface(kInterface),
                                          &kVtable, nullptr, nullptr, error.out());
    if (!launcher().object_id) {
        return make_error("cannot export the launcher entry: " + error.message());
    }
    return {};
}

// Announces what the taskbar is to show, unless the last update said so already: a page
// may report progress thousands of times a second, and the taskbar shows only whole percent.
Status send_update() {
    auto bus = session_bus();
    if (!bus) return bus.error();
    if (Status exported = export_object(*bus); !exported) return exported;
    Launcher& l = launcher();
    if (l.sent == l.shown) return {};
    GErrorHolder error;
    if (!g_dbus_connection_emit_signal(*bus, nullptr, object_path().c_str(), kInterface, "Update",
                                       g_variant_new("(s@a{sv})", app_uri().c_str(), properties()),
                                       error.out())) {
        return make_error("cannot send the launcher entry update: " + error.message());
    }
    l.sent = l.shown;
    return {};
}

}  // namespace

LauncherView launcher_view(const ProgressBarState& progress) {
    if (progress.status == ProgressStatus::None) return {};
    const std::uint64_t percent = progress.progress.value_or(0);
    return {true, percent > 100 ? 100u : static_cast<unsigned>(percent)};
}

Status set_progress(const ProgressBarState& progress) {
    Launcher& l = launcher();
    l.shown = launcher_view(progress);
    if (!session_connecting()) return send_update();
    // Sent once the bus is there, as it then stands.
    if (!std::exchange(l.waiting, true)) {
        with_session_bus([](Result<GDBusConnection*>) {
            launcher().waiting = false;
            (void)send_update();
        });
    }
    return {};
}

}  // namespace corvala::gtk::desktop
