// The client's application object, its own pieces included, on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "lib/hotkey.h"
#include "lib/startup.h"
#include "menu/zoom.h"
#include "shell/commands/commands.h"
#include "shell/services/services.h"

namespace corvala::test {

using headless::Times;

struct Harness : HeadlessApp {
    // What the main web view was asked, in order: each script evaluated, and each navigation
    // as "<script> -> <the engine's own load when the page is stuck>".
    std::vector<std::string> main_scripts() const {
        std::vector<std::string> scripts;
        for (const std::string& line : backend().log_of({"eval", "navigate"})) {
            for (const std::string_view prefix : {"eval main ", "navigate main "})
                if (line.starts_with(prefix)) scripts.push_back(line.substr(prefix.size()));
        }
        return scripts;
    }
};

struct Options {
    std::vector<std::string> argv{"corvala_desktop"};
    bool setup = true;  // attach the startup sequence as the setup hook
};

// The client's own pieces (commands, zoom state, startup sequence, the deep-link, opener and
// hotkey services) on a headless backend, built but not run.
inline Harness build(Options options = {}) {
    Builder builder;
    builder.plugin(commands::core())
        .plugin(services::opener())
        .plugin(services::deep_link(options.argv))
        .plugin(services::global_shortcut(on_record_hotkey))
        .manage(ZoomState(kZoomReset))
        .invoke_handler(handle_command);
    if (options.setup)
        builder.setup([](App& app) { return startup_sequence(app, recording_hotkey()); });
    return Harness{build_headless(builder, test_context())};
}

// Built and run: the main window exists and the startup sequence has run.
inline Harness start(Options options = {}) {
    Harness harness = build(std::move(options));
    run_headless(harness);
    return harness;
}

}  // namespace corvala::test
