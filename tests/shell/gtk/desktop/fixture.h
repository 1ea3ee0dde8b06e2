// Test environment of the desktop services: a private message bus (standing in for both
// the session and the system bus), an Xvfb display when the binary exists, GTK on it, the
// services started once per process, and fake bus peers that record what they receive.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/desktop/desktop.h"
#include "shell/gtk/desktop/internal.h"

namespace desktop_test {

using corvala::gtk::GObjectPtr;
using corvala::gtk::GVariantPtr;
using corvala::gtk::take_variant;

// What the services reported to the host.
struct Recorder {
    std::vector<corvala::TrayEvent> tray_events;
    std::vector<std::string> menu_events;
    std::vector<std::pair<corvala::Shortcut, corvala::ShortcutState>> shortcuts;
    std::vector<std::string> deep_links;
    // Tray clicks, menu events and activation tokens in the order they came, as
    // "click", "menu <id>", "token <startup id>|<xdg token>", "activate".
    std::vector<std::string> order;
};
Recorder& recorder();

// Whether Xvfb runs and GTK is initialised on it.
bool have_display();
const std::string& bus_address();

// Iterates the default main context until `done` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);
// Iterates the default main context for `ms` milliseconds.
void pump(int ms);

// A connection of the test itself, on the default main context.
GDBusConnection* test_bus();
// A method call from the test's own connection; the error text when it fails.
struct Reply {
    GVariantPtr value;
    std::string error;
};
Reply call(const std::string& dest, const std::string& path, const std::string& iface,
           const std::string& method, GVariant* params, const char* reply_type = nullptr);
// A property of a remote object.
GVariantPtr get_property(const std::string& dest, const std::string& path, const std::string& iface,
                         const std::string& name);

// One call a fake peer received.
struct Received {
    std::string iface;
    std::string method;
    GVariantPtr params;
};

// Fake desktop peers on a thread of their own: StatusNotifierWatcher, notification server,
// screen saver, login1 manager and file manager. Each well-known name is owned on request.
class FakePeers {
  public:
    FakePeers();
    ~FakePeers();
    FakePeers(const FakePeers&) = delete;
    FakePeers& operator=(const FakePeers&) = delete;

    void own(const std::string& name);
    void release(const std::string& name);
    // Emits a signal from this peer's connection (so from the names it owns), to everyone.
    void emit(const char* path, const char* iface, const char* signal, GVariant* params);
    std::vector<Received> calls(const std::string& method) const;
    std::size_t count(const std::string& method) const { return calls(method).size(); }
    // Read ends of the pipes whose write ends were handed out as login1 inhibitors.
    std::vector<int> inhibitor_fds() const;
    // Makes login1's Inhibit answer carry this handle instead of the index of the one
    // descriptor it sends, as a faulty or hostile peer might.
    void set_inhibitor_handle(std::optional<gint32> handle);
    // Calls of this interface are answered `delay_ms` late, or never when it is negative (a
    // hung peer that keeps its name).
    void delay_answers(const std::string& iface, int delay_ms);

    static constexpr guint32 kCookie = 4242;

  private:
    void run();
    void on_call(const char* iface, const char* method, GVariant* params,
                 GDBusMethodInvocation* invocation);
    void answer(const std::string& iface, const std::string& method,
                GDBusMethodInvocation* invocation);
    static void dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                         const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                         gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GObjectPtr<GDBusConnection> bus_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<int> read_fds_;
    std::optional<gint32> inhibitor_handle_;
    std::vector<guint> registrations_;
    std::map<std::string, int> delays_;
    std::vector<GDBusMethodInvocation*> unanswered_;
};

}  // namespace desktop_test
