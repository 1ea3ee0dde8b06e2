#include "fixture.h"

#include <gio/gunixfdlist.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace desktop_test {
namespace {

struct Environment {
    std::string bus_address;
    GPid bus_pid = 0;
    GPid xvfb_pid = 0;
    bool display = false;
    std::string temp_dir;
    GObjectPtr<GDBusConnection> test_bus;
};

Environment& env() {
    static Environment e;
    return e;
}

// Children end with the test process, whichever way it ends.
void die_with_parent(gpointer) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Starts `argv` with its standard output on a pipe and returns the first line it prints.
std::string spawn_and_read_line(std::vector<std::string> args, GPid* pid) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            die_with_parent, nullptr, pid, nullptr, &out, nullptr, &error)) {
        std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), error->message);
        g_error_free(error);
        return {};
    }
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n')
        line += c;
    close(out);
    return line;
}

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";

void start_bus() {
    Environment& e = env();
    gchar* dir = g_dir_make_tmp("corvala-desktop-test-XXXXXX", nullptr);
    e.temp_dir = dir;
    g_free(dir);
    std::string config = kBusConfig;
    config.replace(config.find("@DIR@"), 5, e.temp_dir);
    std::string config_path = e.temp_dir + "/bus.conf";
    g_file_set_contents(config_path.c_str(), config.c_str(), -1, nullptr);
    e.bus_address = spawn_and_read_line(
        {"dbus-daemon", "--config-file=" + config_path, "--nofork", "--print-address=1"},
        &e.bus_pid);
    if (e.bus_address.empty()) {
        std::fprintf(stderr, "no private message bus: dbus-daemon did not start\n");
        std::exit(1);
    }
    // The same daemon serves as the session and the system bus of this process.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", e.bus_address.c_str(), TRUE);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", e.bus_address.c_str(), TRUE);
}

void start_display(int* argc, char*** argv) {
    Environment& e = env();
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return;
    g_free(xvfb);
    std::string number = spawn_and_read_line(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        &e.xvfb_pid);
    if (number.empty()) return;
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_unsetenv("WAYLAND_DISPLAY");
    e.display = gtk_init_check(argc, argv);
}

void stop_children() {
    Environment& e = env();
    e.test_bus = {};
    for (GPid pid : {e.xvfb_pid, e.bus_pid}) {
        if (pid > 0) kill(pid, SIGTERM);
    }
    if (!e.temp_dir.empty()) {
        g_remove((e.temp_dir + "/bus.conf").c_str());
        g_rmdir(e.temp_dir.c_str());
    }
}

}  // namespace

Recorder& recorder() {
    static Recorder r;
    return r;
}

bool have_display() {
    return env().display;
}
const std::string& bus_address() {
    return env().bus_address;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

GDBusConnection* test_bus() {
    Environment& e = env();
    if (!e.test_bus) {
        e.test_bus = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            e.bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }
    return e.test_bus.get();
}

Reply call(const std::string& dest, const std::string& path, const std::string& iface,
           const std::string& method, GVariant* params, const char* reply_type) {
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        test_bus(), dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            GVariant* value =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (value) {
                p->reply.value = take_variant(value);
            } else {
                p->reply.error = error->message;
                g_error_free(error);
            }
            p->done = true;
        },
        &pending);
    if (!wait_until([&] { return pending.done; }, 10000)) pending.reply.error = "no answer";
    // The callback may not run after this frame ends: the call's own timeout is shorter.
    return std::move(pending.reply);
}

GVariantPtr get_property(const std::string& dest, const std::string& path, const std::string& iface,
                         const std::string& name) {
    Reply r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", iface.c_str(), name.c_str()), "(v)");
    if (!r.value) return {};
    GVariantPtr boxed = take_variant(g_variant_get_child_value(r.value.get(), 0));
    return take_variant(g_variant_get_variant(boxed.get()));
}

// ---- fake peers ----------------------------------------------------------------------

namespace {

constexpr const char* kPeersXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.PowerManagement.Inhibit">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

FakePeers::FakePeers() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        bus_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            bus_address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPeersXml, nullptr);
        static const GDBusInterfaceVTable vtable = {dispatch, nullptr, nullptr, {}};
        const std::pair<const char*, const char*> objects[] = {
            {"/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"},
            {"/org/freedesktop/Notifications", "org.freedesktop.Notifications"},
            {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
            {"/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit"},
            {"/org/freedesktop/login1", "org.freedesktop.login1.Manager"},
            {"/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"},
        };
        for (auto [path, iface] : objects) {
            registrations_.push_back(g_dbus_connection_register_object(
                bus_.get(), path, g_dbus_node_info_lookup_interface(info, iface), &vtable, this,
                nullptr, nullptr));
        }
        g_dbus_node_info_unref(info);
        ready.set_value();
        g_main_loop_run(loop_);
        for (guint id : registrations_)
            g_dbus_connection_unregister_object(bus_.get(), id);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        bus_ = {};
        g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
}

FakePeers::~FakePeers() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (int fd : read_fds_)
        close(fd);
    for (GDBusMethodInvocation* invocation : unanswered_)
        g_object_unref(invocation);
}

void FakePeers::own(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

void FakePeers::release(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (r) g_variant_unref(r);
}

void FakePeers::emit(const char* path, const char* iface, const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, path, iface, signal, params, nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

std::vector<Received> FakePeers::calls(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    for (const Received& r : received_) {
        if (r.method == method)
            out.push_back(Received{r.iface, r.method, GVariantPtr(g_variant_ref(r.params.get()))});
    }
    return out;
}

std::vector<int> FakePeers::inhibitor_fds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_fds_;
}

void FakePeers::set_inhibitor_handle(std::optional<gint32> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    inhibitor_handle_ = handle;
}

void FakePeers::dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                         const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                         gpointer self) {
    static_cast<FakePeers*>(self)->on_call(iface, method, params, invocation);
}

void FakePeers::delay_answers(const std::string& iface, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delays_[iface] = delay_ms;
}

void FakePeers::on_call(const char* iface, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation) {
    std::string i = iface, m = method;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(Received{i, m, take_variant(g_variant_ref(params))});
        if (auto it = delays_.find(i); it != delays_.end()) delay = it->second;
    }
    if (delay < 0) {  // a peer that owns its name and never answers
        std::lock_guard<std::mutex> lock(mutex_);
        unanswered_.push_back(invocation);  // the handler's reference, dropped at the end
        return;
    }
    if (delay > 0) {
        struct Later {
            FakePeers* self;
            std::string iface, method;
            GDBusMethodInvocation* invocation;
        };
        GSource* source = g_timeout_source_new(static_cast<guint>(delay));
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* later = static_cast<Later*>(data);
                later->self->answer(later->iface, later->method, later->invocation);
                return G_SOURCE_REMOVE;
            },
            new Later{this, i, m, invocation},
            [](gpointer data) { delete static_cast<Later*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
        return;
    }
    answer(i, m, invocation);
}

// Answers one call; the return functions take the handler's reference of `invocation`.
void FakePeers::answer(const std::string& i, const std::string& m,
                       GDBusMethodInvocation* invocation) {
    if (i == "org.freedesktop.Notifications") {
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }
    if ((i == "org.freedesktop.ScreenSaver" || i == "org.freedesktop.PowerManagement.Inhibit") &&
        m == "Inhibit") {
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", kCookie));
    }
    if (i == "org.freedesktop.login1.Manager") {
        int fds[2];
        if (pipe(fds) != 0) {
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        }
        GUnixFDList* list = g_unix_fd_list_new();
        gint index = g_unix_fd_list_append(list, fds[1], nullptr);
        close(fds[1]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            read_fds_.push_back(fds[0]);
            if (inhibitor_handle_) index = *inhibitor_handle_;
        }
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                                g_variant_new("(h)", index), list);
        g_object_unref(list);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace desktop_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    desktop_test::start_bus();
    desktop_test::start_display(&argc, &argv);

    corvala::gtk::desktop::Events events;
    using desktop_test::recorder;
    events.tray_event = [](const corvala::TrayEvent& e) {
        recorder().tray_events.push_back(e);
        recorder().order.push_back("click");
    };
    events.menu_event = [](const std::string& id) {
        recorder().menu_events.push_back(id);
        recorder().order.push_back("menu " + id);
    };
    events.activation_token = [](const corvala::ActivationToken& t) {
        recorder().order.push_back("token " + t.startup_id + "|" + t.xdg_token);
    };
    events.activate = [] { recorder().order.push_back("activate"); };
    events.shortcut = [](const corvala::Shortcut& s, corvala::ShortcutState st) {
        recorder().shortcuts.emplace_back(s, st);
    };
    events.deep_link_announcement = [](const std::string& text) {
        recorder().deep_links.push_back(text);
    };
    corvala::Status started =
        corvala::gtk::desktop::start(std::move(events), "app.corvala.desktop", "Corvala", "");
    if (!started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().description().c_str());
        return 1;
    }
    // The session bus answers start() asynchronously.
    if (!desktop_test::wait_until(
            [] { return !corvala::gtk::desktop::detail::session_connecting(); }) ||
        !corvala::gtk::desktop::detail::session_bus()) {
        std::fprintf(stderr, "the session bus did not connect\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    desktop_test::stop_children();
    return result;
}
