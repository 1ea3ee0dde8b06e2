// Page-created resources belong to the page that made them: they end with it, closing a menu
// takes the items only it holds, and a page never inherits the share of the one before.
#include "shell/commands/resources.h"
#include "shell_harness.h"

namespace corvala::cmdtest {
namespace {

std::uint64_t rid_of(const Json& created) {
    return created.is_array() ? created.at(0).get<std::uint64_t>() : created.get<std::uint64_t>();
}

Json make(const Shell& shell, const std::string& kind, const Json& options = Json::object()) {
    return shell.value("plugin:menu|new", {{"kind", kind}, {"options", options}});
}

Json small_image(const Shell& shell) {
    return shell.value("plugin:image|new",
                       {{"width", 1}, {"height", 1}, {"rgba", {255, 0, 0, 255}}});
}

std::size_t live(const Shell& shell) {
    return shell.app->state<commands::ResourceTable>().entries.size();
}

// One of each kind still works: what a page may create is not used up.
void expect_each_kind_works(const Shell& shell) {
    EXPECT_TRUE(
        shell.call("plugin:image|new", {{"width", 1}, {"height", 1}, {"rgba", {0, 0, 0, 0}}})
            .value("ok", false));
    EXPECT_TRUE(shell.call("plugin:menu|new", {{"kind", "MenuItem"}}).value("ok", false));
    EXPECT_TRUE(shell.call("plugin:tray|new", {{"options", {{"id", "t"}}}}).value("ok", false));
}

TEST(PageResources, EndWithThePageThatMadeThem) {
    Shell shell = start_shell();
    const Json image = small_image(shell);
    const Json item = make(shell, "MenuItem", {{"text", "Render"}});
    const Json menu = make(shell, "Menu", {{"items", {item}}});
    const Json tray = shell.value("plugin:tray|new", {{"options", {{"id", "render"}}}});
    const std::string native = commands::native_tray_id(rid_of(tray));
    ASSERT_NE(shell.backend().tray(native), nullptr);
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", item[0]}}), "Render");

    // A navigation, a reload or a crash: the backend reports the page gone.
    shell.backend().replace_page("main");
    EXPECT_EQ(live(shell), 0u);
    EXPECT_EQ(shell.backend().tray(native), nullptr) << "the page's tray left the desktop";
    for (const Json& rid : {image, item[0], menu[0], tray[0]})
        EXPECT_EQ(shell.error("plugin:resources|close", {{"rid", rid_of(rid)}}),
                  "resource not found: " + std::to_string(rid_of(rid)));
    // The next page's resources are its own, and the page before is not told about them.
    const Json again = make(shell, "MenuItem", {{"text", "Again"}});
    EXPECT_GT(rid_of(again), rid_of(tray));
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "render"}}), nullptr);
}

TEST(PageResources, AnotherWebViewsPageGoingLeavesThemAlone) {
    Shell shell = start_shell();
    const Json mine = make(shell, "MenuItem", {{"text", "Mine"}});
    shell.app->on_page_gone("other", 99);
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", mine[0]}}), "Mine");
    // A page-gone report covers the pages up to the one named, not later ones.
    shell.app->on_page_gone("main", shell.page("main") - 1);
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", mine[0]}}), "Mine");
}

TEST(PageResources, DefaultMenuCyclesNeverExhaustTheTable) {
    Shell shell = start_shell();
    const std::size_t before = live(shell);
    // Well past the 409 cycles after which the table used to be full for good.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        const Json menu = shell.value("plugin:menu|create_default");
        ASSERT_TRUE(menu.is_array()) << "cycle " << cycle;
        ASSERT_EQ(shell.value("plugin:resources|close", {{"rid", menu[0]}}), nullptr);
        ASSERT_EQ(live(shell), before) << "cycle " << cycle << " left resources behind";
    }
    expect_each_kind_works(shell);
}

TEST(PageResources, ClosingAMenuReleasesWhatOnlyItHolds) {
    Shell shell = start_shell();
    const Json only = make(shell, "MenuItem", {{"text", "Only here"}});
    const Json shared = make(shell, "MenuItem", {{"text", "Shared"}});
    const Json deep = make(shell, "MenuItem", {{"text", "Deep"}});
    const Json inner = make(shell, "Submenu", {{"text", "Inner"}, {"items", {deep}}});
    const Json kept_sub = make(shell, "Submenu", {{"text", "Kept"}, {"items", {inner}}});
    const Json sub = make(shell, "Submenu", {{"text", "Sub"}, {"items", {only, shared, kept_sub}}});
    const Json menu = make(shell, "Menu", {{"items", {sub}}});
    // Another menu holds `shared` and `kept_sub` (and through it `inner` and `deep`).
    const Json other = make(shell, "Menu", {{"items", {shared, kept_sub}}});
    const Json image = small_image(shell);

    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", menu[0]}}), nullptr);
    auto exists = [&](const Json& r) {
        return shell.call("plugin:menu|text", {{"rid", r[0]}}).value("ok", false);
    };
    EXPECT_FALSE(exists(menu));
    EXPECT_FALSE(exists(sub));
    EXPECT_FALSE(exists(only));
    for (const Json& r : {shared, kept_sub, inner, deep, other})
        EXPECT_TRUE(exists(r)) << r.dump();
    EXPECT_EQ(shell.value("plugin:image|size", {{"rid", image}}),
              (Json{{"width", 1}, {"height", 1}}))
        << "images are the page's own, not the menu's";

    // A submenu closed on its own takes its items too.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", other[0]}}), nullptr);
    EXPECT_FALSE(exists(shared));
    EXPECT_FALSE(exists(kept_sub));
    EXPECT_FALSE(exists(deep));
    EXPECT_EQ(live(shell), 1u);
}

TEST(PageResources, AFullPageIsFullUntilItGoes) {
    Shell shell = start_shell();
    for (std::size_t i = live(shell); i < commands::kMaxResourcesPerPage - 5; ++i)
        ASSERT_TRUE(shell.call("plugin:menu|new", {{"kind", "MenuItem"}}).value("ok", false));
    // The default menu needs eleven: it fails and leaves nothing of itself behind.
    const std::size_t before = live(shell);
    EXPECT_EQ(shell.error("plugin:menu|create_default"),
              "too many resources: close some before creating more");
    EXPECT_EQ(live(shell), before);
    while (live(shell) < commands::kMaxResourcesPerPage)
        ASSERT_TRUE(shell.call("plugin:menu|new", {{"kind", "MenuItem"}}).value("ok", false));
    for (const char* command : {"plugin:image|new", "plugin:menu|new", "plugin:tray|new"}) {
        Json args = std::string(command) == "plugin:image|new"
                        ? Json{{"width", 1}, {"height", 1}, {"rgba", {0, 0, 0, 0}}}
                    : std::string(command) == "plugin:menu|new" ? Json{{"kind", "MenuItem"}}
                                                                : Json::object();
        EXPECT_EQ(shell.error(command, args), "too many resources: close some before creating more")
            << command;
    }
    // The web process crashes; the reloaded page starts with the whole share.
    shell.backend().replace_page("main");
    shell.backend().replace_page("main");
    EXPECT_EQ(live(shell), 0u);
    expect_each_kind_works(shell);
}

}  // namespace
}  // namespace corvala::cmdtest
