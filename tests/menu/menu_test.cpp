// The application menu: the tree, the action table and the dispatcher.
#include <string>
#include <vector>

#include "client_harness.h"
#include "corvala/settings.h"
#include "menu/menu.h"
#include "shell/json_text.h"

namespace corvala::test {
namespace {

using namespace menu_action;
using headless::MenuRecord;

// The action items of the menu bar installed on the main window, in build order.
struct BuiltItem {
    std::string submenu;
    std::string id;
    std::string label;
    std::optional<std::string> accelerator;
};

std::vector<BuiltItem> built_items(const HeadlessBackend& backend, MenuHandle menu) {
    std::vector<BuiltItem> items;
    for (MenuHandle sub : backend.menu_record(menu)->children) {
        const MenuRecord* s = backend.menu_record(sub);
        for (MenuHandle child : s->children) {
            const MenuRecord* c = backend.menu_record(child);
            if (c->kind == MenuRecord::Kind::Item)
                items.push_back({s->label, c->id, c->label, c->accelerator});
        }
    }
    return items;
}

// "m<n>", the identifier of the n-th application-menu item.
std::string item_id(std::size_t n) {
    std::string id = "m";
    return id += std::to_string(n);
}

MenuAction action_of(App& app, const std::string& id) {
    auto held = app.state<MenuActions>().lock();
    EXPECT_TRUE(held.ok());
    auto it = (*held)->find(id);
    EXPECT_NE(it, (*held)->end()) << id;
    return it == (*held)->end() ? MenuAction{} : it->second;
}

TEST(BuildAppMenu, TreeAndTable) {
    Harness h = start();
    HeadlessBackend& b = h.backend();
    ASSERT_TRUE(b.window("main")->menu.has_value());
    const MenuHandle menu = *b.window("main")->menu;

    std::vector<std::string> titles;
    for (MenuHandle sub : b.menu_record(menu)->children)
        titles.push_back(b.menu_record(sub)->label);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Corvala", "File", "Edit", "View", "Go", "Tools", "Modes",
                                        "Learn", "Language", "Community", "Account", "Help"}));

    const std::vector<BuiltItem> items = built_items(b, menu);
    ASSERT_EQ(items.size(), 62u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].id, item_id(i));
    {
        auto held = h.app->state<MenuActions>().lock();
        ASSERT_TRUE(held.ok());
        EXPECT_EQ((*held)->size(), 62u);
    }

    struct Expect {
        std::string id, submenu, label;
        std::optional<std::string> accelerator;
        MenuAction action;
    };
    const Expect expected[] = {
        {"m0", "Corvala", "About Corvala", {}, Navigate{"/about"}},
        {"m2", "Corvala", "Check for Updates\u2026", {}, Navigate{"/download"}},
        {"m3", "Corvala", "Settings", "CmdOrCtrl+,", Navigate{"/settings"}},
        {"m4", "File", "New Project", "CmdOrCtrl+N", Navigate{"/studio"}},
        {"m5", "File", "Open Saves\u2026", "CmdOrCtrl+O", Navigate{"/dashboard"}},
        {"m6", "File", "Start / Stop Recording", {}, ToggleRecording{}},
        {"m8", "File", "Import Audio or MIDI\u2026", {}, Navigate{"/studio"}},
        {"m9", "View", "Toggle Full Screen", "F11", ToggleFullscreen{}},
        {"m10", "View", "Reload", "CmdOrCtrl+R", Reload{}},
        {"m11", "View", "Actual Size", "CmdOrCtrl+0", Zoom{ZoomStep::Reset}},
        {"m12", "View", "Zoom In", "CmdOrCtrl+Plus", Zoom{ZoomStep::In}},
        {"m13", "View", "Zoom Out", "CmdOrCtrl+-", Zoom{ZoomStep::Out}},
        {"m14", "View", "Always on Top", {}, ToggleAlwaysOnTop{}},
        {"m15", "Go", "Home", {}, Navigate{"/"}},
        {"m20", "Go", "Settings", {}, Navigate{"/settings"}},
        {"m24", "Tools", "Music Ball Simulator", {}, Navigate{"/music-ball-simulator"}},
        {"m35", "Modes", "Marble Run 3D", {}, Navigate{"/modes/marble-run-3d"}},
        {"m38", "Learn", "Updates", {}, Navigate{"/updates"}},
        {"m40", "Language", "Espa\u00f1ol", {}, SwitchLanguage{"es"}},
        {"m43", "Language", "\u65e5\u672c\u8a9e", {}, SwitchLanguage{"ja"}},
        {"m44", "Language", "\u7e41\u9ad4\u4e2d\u6587", {}, SwitchLanguage{"zh-tw"}},
        {"m45", "Community", "YouTube", {}, OpenExternal{settings::kCommunityYouTubeUrl}},
        {"m48", "Community", "Twitter / X", {}, OpenExternal{settings::kCommunityXUrl}},
        {"m49", "Community", "Threads", {}, OpenExternal{settings::kCommunityThreadsUrl}},
        {"m50", "Account", "Profile & Dashboard", {}, Navigate{"/dashboard"}},
        {"m53", "Account", "Sign Out", {}, SignOut{}},
        {"m54", "Help", "Help Center", {}, Navigate{"/help"}},
        {"m57", "Help", "Contact / Report a Bug", {}, Navigate{"/contact"}},
        {"m61", "Help", "Site Map", {}, Navigate{"/sitemap"}},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        const BuiltItem& item = items[std::stoul(e.id.substr(1))];
        EXPECT_EQ(item.submenu, e.submenu);
        EXPECT_EQ(item.label, e.label);
        EXPECT_EQ(item.accelerator, e.accelerator);
        EXPECT_EQ(action_of(*h.app, e.id), e.action);
    }

    // Shared destinations and the language codes in order.
    for (const char* id : {"m4", "m7", "m8", "m16"})
        EXPECT_EQ(action_of(*h.app, id), MenuAction(Navigate{"/studio"}));
    std::vector<std::string> codes;
    for (int i = 39; i <= 44; ++i)
        codes.push_back(std::get<SwitchLanguage>(action_of(*h.app, item_id(i))).code);
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "es", "fr", "de", "ja", "zh-tw"}));

    // Separators and standard items.
    const auto& subs = b.menu_record(menu)->children;
    EXPECT_EQ(b.child_labels(subs[0]),
              (std::vector<std::string>{"About Corvala", "What's New", "Check for Updates\u2026",
                                        "---", "Settings", "---", "[Minimize]", "[Quit]"}));
    EXPECT_EQ(b.child_labels(subs[2]),
              (std::vector<std::string>{"[Undo]", "[Redo]", "---", "[Cut]", "[Copy]", "[Paste]",
                                        "[SelectAll]"}));
    EXPECT_EQ(b.child_labels(subs[3]),
              (std::vector<std::string>{"Toggle Full Screen", "Reload", "---", "Actual Size",
                                        "Zoom In", "Zoom Out", "---", "Always on Top"}));

    // Every node made is released but the bar's own, which the window keeps: it comes back
    // after a page's menu bar.
    std::size_t nodes = 0;
    for (MenuHandle handle = 1; b.menu_record(handle); ++handle, ++nodes)
        EXPECT_EQ(b.menu_record(handle)->released, handle != menu) << handle;
    EXPECT_GT(nodes, 62u);
}

TEST(BuildAppMenu, AnyPlatformFailureDiscardsEverything) {
    struct Failure {
        const char* op;
        std::optional<std::string> arg;
    };
    const Failure failures[] = {
        {"item_new", "m58"},        {"item_new", "m0"}, {"submenu_new", "Help"},
        {"predefined_new", "Undo"}, {"menu_new", {}},   {"menu_append", {}},
        {"set_window_menu", {}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(std::string(f.op) + " " + f.arg.value_or(""));
        Harness h = start(Options{.setup = false});
        h.backend().fail(f.op, Times::Always, f.arg, "platform says no");
        Status status = build_app_menu(*h.app);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().description(), "platform says no");
        EXPECT_EQ(h.app->try_state<MenuActions>(), nullptr);
        EXPECT_FALSE(h.backend().window("main")->menu.has_value());
        // No listener: an activation reaches nobody.
        h.backend().clear_log();
        h.backend().activate_menu_item("m0");
        EXPECT_TRUE(h.backend().log().empty());
        for (MenuHandle handle = 1; h.backend().menu_record(handle); ++handle)
            EXPECT_TRUE(h.backend().menu_record(handle)->released) << handle;
    }
}

TEST(BuildAppMenu, WithoutAMainWindowTheMenuIsBuiltUninstalled) {
    Harness h = start(Options{.setup = false});
    h.backend().remove_window("main");
    ASSERT_TRUE(build_app_menu(*h.app).ok());
    EXPECT_NE(h.app->try_state<MenuActions>(), nullptr);
    EXPECT_TRUE(h.backend().log_of({"set_window_menu"}).empty());
}

TEST(HandleMenuEvent, Scripts) {
    const std::string language_prefix =
        "(function(l){var locales=window.__CORVALA_LOCALES__||['en','es','fr','de','ja','zh-tw'];"
        "var segs=window.location.pathname.split('/').filter(Boolean);if(segs.length&&locales."
        "indexOf(segs[0])!==-1)segs.shift();var base='/'+segs.join('/');var target=(l==='en')?"
        "base:('/'+l+(base==='/'?'':base));window.location.assign(target||'/');})('";
    const std::string sign_out =
        "fetch('/api/auth/logout',{method:'POST',credentials:'include'}).catch(function(){})."
        "finally(function(){try{localStorage.removeItem('user_profile_cache')}catch(e){}window."
        "location.assign('/login')})";
    struct Case {
        const char* id;
        std::string script;
    };
    // Every one is a navigation: when the page is stuck the engine loads the destination on
    // the remote origin (a language's home, the sign-in page), or reloads, itself.
    const std::string remote = settings::kRemoteOrigin;
    const Case cases[] = {
        {"m0", "window.location.assign('/about') -> " + remote + "/about"},
        {"m15", "window.location.assign('/') -> " + remote + "/"},
        {"m61", "window.location.assign('/sitemap') -> " + remote + "/sitemap"},
        {"m10", "window.location.reload() -> (reload)"},
        {"m39", language_prefix + "en') -> " + remote + "/"},
        {"m44", language_prefix + "zh-tw') -> " + remote + "/zh-tw"},
        {"m53", sign_out + " -> " + remote + "/login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Harness h = start();
        h.backend().activate_menu_item(c.id);
        EXPECT_EQ(h.main_scripts(), std::vector<std::string>{c.script});
        EXPECT_EQ(h.backend().log().size(), 1u);
        // With no main window the same item does nothing.
        h.backend().remove_window("main");
        h.backend().clear_log();
        h.backend().activate_menu_item(c.id);
        EXPECT_TRUE(h.backend().log().empty());
    }
}

// A destination or a language chosen while the window shows another site (a sign-in page)
// goes to the remote origin's path, loaded from outside that page, never to that site's own.
TEST(HandleMenuEvent, DestinationsOffTheRemoteOriginLoadTheRemotePath) {
    const std::string remote = settings::kRemoteOrigin;
    for (const char* shown : {"https://accounts.example.com", "https://corvala.app:8443", "null"}) {
        SCOPED_TRACE(shown);
        Harness h = start();
        h.backend().window("main")->document_origin = shown;
        for (const char* id : {"m16", "m15", "m39", "m41", "m44", "m53"})
            h.backend().activate_menu_item(id);
        EXPECT_EQ(h.backend().log(),
                  (std::vector<std::string>{
                      "load_url main " + remote + "/studio", "load_url main " + remote + "/",
                      // The languages' homes: English has none of its own.
                      "load_url main " + remote + "/", "load_url main " + remote + "/fr",
                      "load_url main " + remote + "/zh-tw",
                      // Sign Out asks no other site: the product's sign-in page.
                      "load_url main " + remote + "/login"}));
    }
}

TEST(HandleMenuEvent, UnknownIdentifiersAreIgnored) {
    Harness h = start();
    for (const char* id : {"tray-open", "tray-quit", "m62", "M0", "m00", "", "m-1", "m0 "})
        handle_menu_event(*h.app, id);
    EXPECT_TRUE(h.backend().log().empty());
    EXPECT_FALSE(h.backend().quit_requested());
}

TEST(HandleMenuEvent, OpenExternalUsesTheDefaultHandler) {
    Harness h = start();
    h.backend().activate_menu_item("m47");
    h.backend().fail("open_url");
    h.backend().activate_menu_item("m46");
    EXPECT_EQ(h.backend().log(), (std::vector<std::string>{
                                     std::string("open_url ") + settings::kCommunityTikTokUrl,
                                     std::string("open_url ") + settings::kCommunityInstagramUrl}));
}

TEST(HandleMenuEvent, ToggleFullscreen) {
    Harness h = start();
    h.backend().activate_menu_item("m9");
    EXPECT_TRUE(h.backend().window("main")->fullscreen);
    h.backend().activate_menu_item("m9");
    EXPECT_FALSE(h.backend().window("main")->fullscreen);
    // A failing question turns full screen on.
    h.backend().fail("is_fullscreen", Times::Once);
    h.backend().clear_log();
    h.backend().activate_menu_item("m9");
    EXPECT_EQ(h.backend().log(),
              (std::vector<std::string>{"is_fullscreen main", "set_fullscreen main true"}));
}

TEST(HandleMenuEvent, AlwaysOnTopFollowsTheFlagEvenWithoutAWindow) {
    Harness h = start();
    const bool before = always_on_top_requested();
    auto name = [](bool on) {
        return std::string("set_always_on_top main ") + (on ? "true" : "false");
    };
    h.backend().activate_menu_item("m14");
    h.backend().activate_menu_item("m14");
    EXPECT_EQ(h.backend().log(), (std::vector<std::string>{name(!before), name(before)}));
    EXPECT_EQ(always_on_top_requested(), before);

    // Flipped while there is no window: the next activation sets what the flag now names.
    auto main = *h.backend().window("main");
    h.backend().remove_window("main");
    h.backend().clear_log();
    h.backend().activate_menu_item("m14");
    EXPECT_TRUE(h.backend().log().empty());
    EXPECT_EQ(always_on_top_requested(), !before);
    ASSERT_TRUE(h.backend().create_window(main.config).ok());
    h.backend().clear_log();
    h.backend().activate_menu_item("m14");
    EXPECT_EQ(h.backend().log(), std::vector<std::string>{name(before)});
}

// A page's menu bar takes the window's place of the client's for as long as it exists: when
// the page goes, or closes its menu, the client's bar (and with it its keys) comes back.
TEST(BuildAppMenu, TheClientsBarComesBackWhenAPagesBarGoes) {
    Harness h = start();
    const auto own = h.backend().window("main")->menu;
    ASSERT_TRUE(own);
    auto call = [&](const std::string& command, const Json& args) {
        const auto answer = h.backend().page_call(
            "main", settings::kRemoteOrigin, to_json_text(Json{{"cmd", command}, {"args", args}}));
        EXPECT_TRUE(answer) << command;
        const Json parsed = answer ? Json::parse(*answer) : Json();
        EXPECT_TRUE(parsed.value("ok", false)) << command << ": " << parsed.dump();
        return parsed.value("value", Json());
    };
    auto page_bar = [&] {
        const Json item =
            call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Mine"}}}});
        const Json sub =
            call("plugin:menu|new",
                 {{"kind", "Submenu"}, {"options", {{"text", "Page"}, {"items", {item}}}}});
        const Json bar =
            call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {sub}}}}});
        call("plugin:menu|set_as_window_menu", {{"rid", bar.at(0)}});
        EXPECT_EQ(h.backend().child_labels(*h.backend().window("main")->menu),
                  std::vector<std::string>{"Page"});
        return bar.at(0);
    };
    const std::vector<std::string> client_bar = h.backend().child_labels(*own);
    ASSERT_GT(client_bar.size(), 5u);

    for (const char* how : {"the page goes", "the page closes its bar"}) {
        SCOPED_TRACE(how);
        const Json bar = page_bar();
        if (std::string(how) == "the page goes")
            h.backend().replace_page("main");
        else
            call("plugin:resources|close", {{"rid", bar}});
        EXPECT_EQ(h.backend().window("main")->menu, own);
        EXPECT_EQ(h.backend().child_labels(*h.backend().window("main")->menu), client_bar);
        EXPECT_FALSE(h.backend().menu_record(*own)->released);
    }
}

TEST(HandleMenuEventDeathTest, PoisonedTableStops) {
    Harness h = start();
    try {
        auto held = h.app->state<MenuActions>().lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH(h.backend().activate_menu_item("m0"), "menu actions poisoned");
}

}  // namespace
}  // namespace corvala::test
