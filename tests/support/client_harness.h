// Building the client's application object on the headless backend.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/commands.h"
#include "lib/hotkey.h"
#include "lib/startup.h"
#include "menu/zoom.h"
#include "shell/headless/headless.h"
#include "shell/services/services.h"

namespace corvala::test {

using headless::HeadlessBackend;
using headless::Times;

inline BackendFactory headless_factory() {
    return [] { return Result<std::unique_ptr<Backend>>(std::make_unique<HeadlessBackend>()); };
}

inline Context test_context() {
    auto context = generate_context();
    if (!context) {
        ADD_FAILURE() << context.error().description();
        return {};
    }
    return std::move(context.value());
}

struct Harness {
    std::unique_ptr<App> app;
    HeadlessBackend& backend() const { return static_cast<HeadlessBackend&>(app->backend()); }
    // The scripts evaluated in the main web view, in order.
    std::vector<std::string> main_scripts() const {
        std::vector<std::string> scripts;
        for (const std::string& line : backend().log_of({"eval"}))
            if (line.starts_with("eval main ")) scripts.push_back(line.substr(10));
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
    builder.plugin(services::opener())
        .plugin(services::deep_link(options.argv))
        .plugin(services::global_shortcut(on_record_hotkey))
        .manage(ZoomState(kZoomReset))
        .invoke_handler(handle_command)
        .backend(headless_factory());
    if (options.setup)
        builder.setup([](App& app) { return startup_sequence(app, recording_hotkey()); });
    auto app = builder.build(test_context());
    if (!app) {
        ADD_FAILURE() << app.error().description();
        return {};
    }
    return Harness{std::move(app.value())};
}

// Built and run: the main window exists and the startup sequence has run.
inline Harness start(Options options = {}) {
    Harness harness = build(std::move(options));
    if (harness.app) {
        EXPECT_EQ(harness.app->run(), 0);
        harness.backend().clear_log();
    }
    return harness;
}

// A fresh folder for the runtime and configuration directories of a full assembly.
inline std::filesystem::path fresh_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvala-core-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

}  // namespace corvala::test
