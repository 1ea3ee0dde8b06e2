// The assembled application: services in order, managed state, the context and its thread.
#include <gmock/gmock.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "env.h"
#include "menu/menu.h"
#include "temp_folder.h"

namespace corvala::test {
namespace {

// Points the runtime and configuration folders at fresh ones, so that the single-instance lock
// and the window-state file of one test never meet those of another or of a real session.
struct FreshSession {
    TempFolder folder{"corvala-core"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (folder / "config").string()};
};

TEST(GenerateContext, MainWindowAndIdentity) {
    Context context = test_context();
    EXPECT_EQ(context.config.product_name, "Corvala");
    EXPECT_EQ(context.config.version, "1.1.0");
    EXPECT_EQ(context.config.identifier, settings::kAppIdentifier);
    EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"corvala"});
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& w = context.config.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Corvala");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1440.0);
    EXPECT_EQ(w.height, 900.0);
    EXPECT_EQ(w.min_width, 1024.0);
    EXPECT_EQ(w.min_height, 640.0);
    EXPECT_TRUE(w.center && w.visible && w.focus && w.resizable && w.maximizable && w.minimizable &&
                w.closable && w.decorations && w.drag_drop);
    EXPECT_FALSE(w.zoom_hotkeys);
    EXPECT_EQ(w.theme, Theme::Dark);
    EXPECT_EQ(std::vector<int>(w.background_rgba, w.background_rgba + 4),
              (std::vector<int>{10, 10, 10, 255}));
    EXPECT_EQ(w.browser_args,
              "--force_high_performance_gpu --ignore-gpu-blocklist --enable-gpu-rasterization "
              "--enable-zero-copy --enable-features=CanvasOopRasterization");
    EXPECT_EQ(w.browser_args.size(), 138u);
    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
    ASSERT_TRUE(context.permissions.check_call && context.permissions.check_opener_url);
    EXPECT_TRUE(context.permissions.check_call("prevent_sleep", "main", settings::kRemoteOrigin));
    EXPECT_FALSE(context.permissions.check_call("prevent_sleep", "main", "https://evil.example"));
    EXPECT_TRUE(context.permissions.check_opener_url("https://example.com/"));
}

// What the backend serves pages from reaches it through the context, in the form it compares.
TEST(GenerateContext, OriginsAndSchemesForTheBackend) {
    const Origins origins = test_context().config.origins;
    EXPECT_EQ(origins.product,
              (std::vector<std::string>{"https://corvala.app", "https://www.corvala.app",
                                        "https://staff.corvala.app"}));
    EXPECT_EQ(origins.remote, settings::kRemoteOrigin);
    EXPECT_EQ(origins.local, "corvala-app://localhost");
    EXPECT_EQ(origins.asset_scheme, "corvala-app");
    EXPECT_EQ(origins.ipc_scheme, "corvala-ipc");
}

// The programs the client starts get the user's cache home back, and only when the process
// runs with the client's own.
TEST(GenerateContext, UsersCacheHomeOnlyUnderTheClientsOwn) {
    const std::string own = std::string("/home/u/.cache/") + settings::kAppIdentifier;
    const struct {
        std::optional<std::string> xdg_cache;
        std::string expected;
    } cases[] = {
        {own, "/home/u/.cache"},
        {"/home/u/.cache", ""},
        {"relative/app.corvala.desktop", ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_cache.value_or("(unset)"));
        const ScopedEnv env("XDG_CACHE_HOME", c.xdg_cache);
        EXPECT_EQ(test_context().config.users_cache_home, c.expected);
    }
}

TEST(GenerateContextOnWorker, RunsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto context = generate_context_on_worker([&]() -> Result<Context> {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        other_thread = !pthread_equal(caller, pthread_self());
        return generate_context();
    });
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(stack, 8388608u);
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(context->config.windows.size(), 1u);

    auto failed = generate_context_on_worker(
        []() -> Result<Context> { throw std::runtime_error("generator threw"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().description(), "generator threw");
}

TEST(Assembly, ServicesStateAndContext) {
    FreshSession session;
    std::size_t stack = 0;
    auto app = build_desktop_app({"corvala_desktop"}, headless_factory(), [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        return generate_context();
    });
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(stack, 8388608u);

    std::vector<std::string> names;
    for (const Service& service : app->services())
        names.push_back(service.name);
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "core", "window-state", "dialog",
                                               "notification", "clipboard-manager", "opener",
                                               "deep-link", "autostart", "global-shortcut"}));
    {
        auto zoom = app->state<ZoomState>().lock();
        ASSERT_TRUE(zoom.ok());
        EXPECT_EQ(**zoom, 1.0);
    }
    EXPECT_EQ(app->try_state<MenuActions>(), nullptr);

    auto& backend = static_cast<HeadlessBackend&>(app->backend());
    ASSERT_EQ(app->run(), 0);
    // The setup hook ran with the recording hotkey moved in.
    EXPECT_NE(app->try_state<MenuActions>(), nullptr);
    EXPECT_EQ(backend.shortcuts(), std::vector<Shortcut>{recording_hotkey()});
    EXPECT_EQ(backend.trays().size(), 1u);

    // The four commands through the page bridge, checked against the capability.
    const std::string remote = settings::kRemoteOrigin;
    struct Call {
        std::string origin;
        std::string body;
        bool ok;
    };
    const Call calls[] = {
        {remote, R"({"cmd":"set_export_progress","args":{"progress":0.125}})", true},
        {remote, R"({"cmd":"clear_export_progress"})", true},
        {remote, R"({"cmd":"prevent_sleep","args":{}})", true},
        {remote, R"({"cmd":"allow_sleep"})", true},
        {"https://evil.example", R"({"cmd":"set_export_progress","args":{"progress":0.5}})", false},
        {"https://evil.example", R"({"cmd":"clear_export_progress"})", false},
        {"https://evil.example", R"({"cmd":"prevent_sleep"})", false},
        {"https://evil.example", R"({"cmd":"allow_sleep"})", false},
    };
    backend.clear_log();
    for (const Call& call : calls) {
        SCOPED_TRACE(call.origin + " " + call.body);
        auto answer = backend.page_call("main", call.origin, call.body);
        ASSERT_TRUE(answer.has_value());
        Json parsed = Json::parse(*answer);
        EXPECT_EQ(parsed["ok"], call.ok) << *answer;
        if (call.ok) {
            EXPECT_EQ(parsed["value"], nullptr);
        }
    }
    EXPECT_EQ(
        backend.log_of({"set_progress_bar", "set_sleep_inhibited"}),
        (std::vector<std::string>{"set_progress_bar main normal 13", "set_progress_bar main none",
                                  "set_sleep_inhibited true", "set_sleep_inhibited false"}));

    // A second launch handed over reaches on_second_instance; its token presents the window.
    backend.clear_log();
    services::deliver_second_instance(*app, {"corvala_desktop", "corvala://p/studio"}, "/",
                                      ActivationToken{"launcher-1_TIME7", "xdg-1"});
    backend.run_posted();
    EXPECT_EQ(backend.log_of({"set_activation_token", "set_focus", "eval", "navigate"}),
              (std::vector<std::string>{"set_activation_token launcher-1_TIME7|xdg-1",
                                        "set_focus main with launcher-1_TIME7|xdg-1",
                                        "navigate main window.location.assign('" + remote +
                                            "/studio') -> " + remote + "/studio"}));
}

TEST(AssemblyDeathTest, RunDesktopAppRunsAndExitsWithTheLoopStatus) {
    FreshSession session;
    EXPECT_EXIT(run_desktop_app_with(headless_factory()), ::testing::ExitedWithCode(0), "");
}

// A launch handed over to the running instance ends before the context (the capability
// table, the window icon, the thread they are made on) is made: nothing of it is paid for.
TEST(AssemblyDeathTest, ASecondLaunchNeverMakesTheContext) {
    FreshSession session;
    auto primary = build_desktop_app({"corvala_desktop"}, headless_factory());
    ASSERT_NE(primary, nullptr);
    EXPECT_EXIT(build_desktop_app({"corvala_desktop", "corvala://p/x"}, headless_factory(),
                                  []() -> Result<Context> {
                                      std::fputs("the context was made\n", stderr);
                                      return generate_context();
                                  }),
                ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("the context was made")));
    // The same launch without a running instance does make it.
    primary.reset();
    FreshSession alone;
    EXPECT_EXIT(
        {
            build_desktop_app({"corvala_desktop"}, headless_factory(), []() -> Result<Context> {
                std::fputs("the context was made\n", stderr);
                return generate_context();
            });
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), ::testing::HasSubstr("the context was made"));
}

TEST(AssemblyDeathTest, BuildFailuresAreFatal) {
    FreshSession session;
    EXPECT_DEATH(build_desktop_app(
                     {"corvala_desktop"},
                     [] { return Result<std::unique_ptr<Backend>>(make_error("no display")); }),
                 "^error while running the Corvala desktop application: no display\n");
    EXPECT_DEATH(build_desktop_app({"corvala_desktop"}, headless_factory(),
                                   [] { return Result<Context>(make_error("bad context")); }),
                 "^error while running the Corvala desktop application: bad context\n");
}

}  // namespace
}  // namespace corvala::test
