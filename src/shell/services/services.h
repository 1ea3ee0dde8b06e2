// The platform services the client registers on the builder, in the order it chooses.
// Each factory returns a Service record; the service's page commands (if any) are
// registered on the application when the service starts, and reach pages only through
// the capability check. Each service lives in its own file, services/<service>.cpp
// ("plugin:clipboard-manager|…" in clipboard_manager.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace corvala::services {

// ---- single instance ------------------------------------------------------------------
// One running process per `AppIdentifier` and user session. In a process started while
// another runs, init() hands the complete argument list, the working directory and the
// launch's activation token to the running process and ends this one with status 0, before
// the toolkit is loaded; when the running process does not take it in time, this one says so
// on stderr and ends with status 1.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
Service single_instance(SecondInstanceHandler handler, std::vector<std::string> argv);
// Runs the registered handler for one hand-over, on the UI thread (the service's own
// listener posts here; tests call it directly). A token of the launch is handed to the
// backend first, so the window comes forward with it.
void deliver_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd,
                             const ActivationToken& token = {});

// The process's own argument list, every argument byte for byte (from /proc/self/cmdline).
std::vector<std::string> process_arguments();

// ---- window state -----------------------------------------------------------------------
// Restores the tracked aspects of every window at creation (before it is first shown),
// follows moves and resizes, and writes the table at exit.
Service window_state(std::uint32_t tracked_states, std::string file_name);

// ---- page-facing services ---------------------------------------------------------------
Service dialog();
Service notification();
Service clipboard();
Service opener();

// ---- deep links -------------------------------------------------------------------------
// Keeps the deep-link URLs of the process's own arguments (schemes from the configuration),
// parsed and serialised by the URL parser, and hands announcements of newly opened links to
// every subscriber as the JSON array text the desktop sent.
Service deep_link(std::vector<std::string> argv);

struct DeepLinks {
    std::vector<std::string> start_urls;  // serialised, in argument order
    Listeners<std::function<void(const std::string& json_text)>> listeners;
};

// The deep-link URLs the process was started with.
Result<std::vector<std::string>> deep_link_start_urls(App& app);
// Subscribes to announcements of newly opened deep-link URLs, for the whole application.
void on_deep_link_open(App& app, std::function<void(const std::string& json_text)> fn);

// ---- login autostart ----------------------------------------------------------------------
Service autostart(std::vector<std::string> launch_args);

// ---- system-wide hotkeys ------------------------------------------------------------------
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;
Service global_shortcut(ShortcutHandler handler);
// Registers a hotkey; `done` gets the outcome on the UI thread, at once or later (see
// Backend::register_shortcut).
void register_shortcut(App& app, const Shortcut& shortcut, std::function<void(Status)> done);

// ---- opener ---------------------------------------------------------------------------------
// Opens a URL with the system's default handler (native callers; no page scope applies).
Status open_url(App& app, std::string_view url);

// ---- loading the product's backend ------------------------------------------------------
// Where the backend library may be for an executable at `exe`, in the order tried: the build
// tree's lib/ beside bin/, then the installed layout relative to the executable (the
// configured library folder, Debian's lib/<multiarch>/ and plain lib/), so a staged or
// relocated tree finds its own copy; last the configured absolute folder.
std::vector<std::filesystem::path> backend_library_candidates(const std::filesystem::path& exe);

// Loads the GTK backend from the first candidate that exists. Only the primary process calls
// it.
Result<std::unique_ptr<Backend>> load_gtk_backend();

}  // namespace corvala::services
