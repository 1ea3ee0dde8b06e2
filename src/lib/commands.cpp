#include "lib/commands.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/main_window.h"
#include "shell/args.h"

namespace corvala {

namespace {

// The page whose call last set the taskbar progress, and the one whose prevent_sleep holds
// the inhibition: each ends with its page.
struct PageHolds {
    std::optional<PageRef> progress;
    std::optional<PageRef> sleep;
};

void clear_progress(App& app) {
    if (auto window = main_window(app))
        (void)window->set_progress_bar(ProgressBarState{ProgressStatus::None, std::nullopt});
}

void release_holds(App& app, const std::string& webview, PageGeneration last) {
    PageHolds& held = app.state<PageHolds>();
    if (held.progress && held.progress->gone_with(webview, last)) {
        held.progress.reset();
        clear_progress(app);
    }
    if (held.sleep && held.sleep->gone_with(webview, last)) {
        held.sleep.reset();
        (void)app.backend().set_sleep_inhibited(false);
    }
}

// Kept from the first command on; nothing is held before.
PageHolds& holds(App& app) {
    if (PageHolds* held = app.try_state<PageHolds>()) return *held;
    app.manage(PageHolds{});
    app.on_page_gone(release_holds);
    return app.state<PageHolds>();
}

void set_export_progress(App& app, Invoke& invoke) {
    auto progress = number_arg(invoke, "progress");
    if (!progress) return invoke.reject(progress.error().description());
    holds(app).progress = invoke.page();
    if (auto window = main_window(app))
        (void)window->set_progress_bar(
            ProgressBarState{ProgressStatus::Normal, progress_percent(*progress)});
    invoke.resolve(nullptr);
}

void clear_export_progress(App& app, Invoke& invoke) {
    holds(app).progress.reset();
    clear_progress(app);
    invoke.resolve(nullptr);
}

// One held inhibition of system sleep and display blanking; the last call wins.
void set_sleep(App& app, Invoke& invoke, bool inhibited) {
    auto& holder = holds(app).sleep;
    if (inhibited)
        holder = invoke.page();
    else
        holder.reset();
    (void)app.backend().set_sleep_inhibited(inhibited);
    invoke.resolve(nullptr);
}

struct OwnCommand {
    std::string_view name;
    void (*run)(App&, Invoke&);
    // window.__CORVALA__.client.<helper>(<parameter>): how the page bridge offers it.
    std::string_view helper;
    std::string_view parameter;  // none when empty
};

constexpr OwnCommand kOwnCommands[] = {
    {"set_export_progress", set_export_progress, "setExportProgress", "progress"},
    {"clear_export_progress", clear_export_progress, "clearExportProgress", ""},
    {"prevent_sleep", [](App& app, Invoke& invoke) { set_sleep(app, invoke, true); },
     "preventSleep", ""},
    {"allow_sleep", [](App& app, Invoke& invoke) { set_sleep(app, invoke, false); }, "allowSleep",
     ""},
};

}  // namespace

std::uint64_t progress_percent(double progress) {
    // Written so that a NaN lands at 0 as well.
    double clamped = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    return static_cast<std::uint64_t>(std::round(clamped * 100.0));
}

bool handle_command(App& app, Invoke& invoke) {
    for (const OwnCommand& command : kOwnCommands) {
        if (command.name != invoke.command()) continue;
        command.run(app, invoke);
        return true;
    }
    return false;
}

std::vector<std::string> own_command_names() {
    std::vector<std::string> names;
    for (const OwnCommand& command : kOwnCommands)
        names.emplace_back(command.name);
    return names;
}

std::vector<PageHelper> own_page_helpers() {
    std::vector<PageHelper> helpers;
    for (const OwnCommand& command : kOwnCommands) {
        PageHelper helper{std::string(command.helper), std::string(command.name), {}};
        if (!command.parameter.empty()) helper.parameters.emplace_back(command.parameter);
        helpers.push_back(std::move(helper));
    }
    return helpers;
}

}  // namespace corvala
