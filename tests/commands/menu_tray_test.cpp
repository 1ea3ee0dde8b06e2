// Page-created menus and tray icons: records, the window's menu bar built from them, and
// their events going back to the page that made them.
#include "harness.h"
#include "shell/commands/resources.h"

namespace corvala::cmdtest {
namespace {

// [rid, id] of a new menu resource.
Json make(const Shell& shell, const std::string& kind, const Json& options = Json::object(),
          const std::string& webview = "main") {
    return shell.value("plugin:menu|new", {{"kind", kind}, {"options", options}}, webview);
}

std::uint64_t rid_of(const Json& created) {
    return created.at(0).get<std::uint64_t>();
}

std::vector<std::string> menu_bar(const Shell& shell) {
    auto handle = shell.backend().window("main")->menu;
    if (!handle) return {};
    return shell.backend().child_labels(*handle);
}

TEST(Menus, BuildListAndEditRecords) {
    Shell shell = start_shell();
    Json open =
        make(shell, "MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
    EXPECT_EQ(open.at(1), "open");
    Json quit = make(shell, "Predefined", {{"item", "Quit"}});
    Json check = make(shell, "Check", {{"text", "Loop"}, {"checked", true}});
    Json file = make(shell, "Submenu", {{"text", "File"}, {"items", {open, quit}}});
    Json menu = make(shell, "Menu", {{"items", {rid_of(file)}}});
    EXPECT_EQ(quit.at(1), std::to_string(rid_of(quit)));  // no id given: the resource id

    const Json items = shell.value("plugin:menu|items", {{"rid", rid_of(file)}});
    EXPECT_EQ(items, Json::parse("[{\"rid\":" + open[0].dump() +
                                 ",\"id\":\"open\",\"kind\":\"MenuItem\"},"
                                 "{\"rid\":" +
                                 quit[0].dump() + ",\"id\":" + quit[1].dump() +
                                 ",\"kind\":\"Predefined\"}]"));
    EXPECT_EQ(shell.value("plugin:menu|get", {{"rid", rid_of(menu)}, {"id", "open"}}), items[0]);
    EXPECT_EQ(shell.value("plugin:menu|get", {{"rid", rid_of(menu)}, {"id", "nope"}}), nullptr);

    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", open[0]}}), "Open");
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", quit[0]}}), "Quit");
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", open[0]}, {"text", "Open…"}}), nullptr);
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", open[0]}}), "Open…");
    EXPECT_EQ(shell.value("plugin:menu|is_enabled", {{"rid", open[0]}}), true);
    EXPECT_EQ(shell.value("plugin:menu|set_enabled", {{"rid", open[0]}, {"enabled", false}}),
              nullptr);
    EXPECT_EQ(shell.value("plugin:menu|is_enabled", {{"rid", open[0]}}), false);
    EXPECT_EQ(shell.value("plugin:menu|is_checked", {{"rid", check[0]}}), true);
    EXPECT_EQ(shell.value("plugin:menu|set_checked", {{"rid", check[0]}, {"checked", false}}),
              nullptr);
    EXPECT_EQ(shell.value("plugin:menu|is_checked", {{"rid", check[0]}}), false);
    EXPECT_EQ(shell.error("plugin:menu|is_checked", {{"rid", open[0]}}),
              "menu item " + open[0].dump() + " is not a check item");

    // Structure: insert, prepend, remove, remove_at.
    EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", rid_of(file)}, {"items", {check}}}),
              nullptr);
    Json sep = make(shell, "Predefined", {{"item", "Separator"}});
    EXPECT_EQ(shell.value("plugin:menu|insert",
                          {{"rid", rid_of(file)}, {"items", {rid_of(sep)}}, {"position", 1}}),
              nullptr);
    auto ids = [&] {
        std::vector<std::uint64_t> out;
        for (const Json& item : shell.value("plugin:menu|items", {{"rid", rid_of(file)}}))
            out.push_back(item["rid"].get<std::uint64_t>());
        return out;
    };
    EXPECT_EQ(ids(),
              (std::vector<std::uint64_t>{rid_of(open), rid_of(sep), rid_of(quit), rid_of(check)}));
    EXPECT_EQ(shell.value("plugin:menu|remove", {{"rid", rid_of(file)}, {"item", quit}}), nullptr);
    EXPECT_EQ(shell.value("plugin:menu|remove_at", {{"rid", rid_of(file)}, {"position", 0}})["rid"],
              open[0]);
    EXPECT_EQ(shell.value("plugin:menu|remove_at", {{"rid", rid_of(file)}, {"position", 9}}),
              nullptr);
    EXPECT_EQ(shell.value("plugin:menu|prepend", {{"rid", rid_of(file)}, {"items", {open}}}),
              nullptr);
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{rid_of(open), rid_of(sep), rid_of(check)}));
    EXPECT_EQ(shell.error("plugin:menu|remove", {{"rid", rid_of(file)}, {"item", quit}}),
              "item " + quit[0].dump() + " is not in menu " + file[0].dump());
}

TEST(Menus, RejectMalformedStructures) {
    Shell shell = start_shell();
    Json item = make(shell, "MenuItem", {{"text", "A"}});
    Json sub = make(shell, "Submenu", {{"text", "S"}});
    Json inner = make(shell, "Submenu", {{"text", "T"}, {"items", {sub}}});
    Json menu = make(shell, "Menu");
    const std::pair<Json, std::string> appends[] = {
        {{{"rid", rid_of(item)}, {"items", {sub}}},
         "resource " + item[0].dump() + " is not a menu or submenu"},
        {{{"rid", rid_of(sub)}, {"items", {menu}}}, "a menu cannot be an item of another menu"},
        {{{"rid", rid_of(sub)}, {"items", {sub}}}, "a submenu cannot contain itself"},
        {{{"rid", rid_of(sub)}, {"items", {inner}}}, "a submenu cannot contain itself"},
        {{{"rid", rid_of(sub)}, {"items", {999}}}, "resource not found: 999"},
        {{{"rid", rid_of(sub)}, {"items", {"x"}}},
         "invalid args `items` for command `plugin:menu|append`: invalid type: string, expected a "
         "resource id or [rid, kind]"},
    };
    for (const auto& [args, message] : appends)
        EXPECT_EQ(shell.error("plugin:menu|append", args), message);
    EXPECT_TRUE(shell.value("plugin:menu|items", {{"rid", rid_of(sub)}}).empty());

    const std::pair<Json, std::string> news[] = {
        {{{"kind", "Widget"}},
         "invalid args `kind` for command `plugin:menu|new`: unknown menu kind \"Widget\""},
        {{{"kind", "Predefined"}, {"options", {{"item", "About"}}}},
         "invalid args `options.item` for command `plugin:menu|new`: unsupported predefined item "
         "\"About\" (Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize and Quit are "
         "supported)"},
        {{{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
         "invalid args `options.text` for command `plugin:menu|new`: invalid type: number, "
         "expected a string"},
        {{{"kind", "MenuItem"}, {"options", {{"items", {item}}}}},
         "invalid args `options.items` for command `plugin:menu|new`: only menus and submenus "
         "hold items"},
        {{{"kind", "Menu"}, {"options", "x"}},
         "invalid args `options` for command `plugin:menu|new`: invalid type: string, expected an "
         "object"},
    };
    for (const auto& [args, message] : news)
        EXPECT_EQ(shell.error("plugin:menu|new", args), message);
}

TEST(Menus, AWindowMenuIsBuiltFromTheRecordsAndFollowsChanges) {
    Shell shell = start_shell();
    Json open = make(shell, "MenuItem", {{"id", "open"}, {"text", "Open"}});
    Json file = make(shell, "Submenu", {{"text", "File"}, {"items", {open}}});
    Json menu = make(shell, "Menu", {{"items", {file}}});
    EXPECT_TRUE(shell.backend().log_of({"menu_new", "item_new"}).empty());  // records only
    EXPECT_EQ(shell.value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(menu_bar(shell), std::vector<std::string>{"File"});
    const auto* bar = shell.backend().menu_node(*shell.backend().window("main")->menu);
    ASSERT_NE(bar, nullptr);
    const auto* file_node = shell.backend().menu_node(bar->children.at(0));
    EXPECT_EQ(shell.backend().child_labels(bar->children.at(0)), std::vector<std::string>{"Open"});
    EXPECT_EQ(shell.backend().menu_node(file_node->children.at(0))->id,
              commands::native_item_id(rid_of(open)));

    shell.backend().clear_log();
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", file[0]}, {"text", "Project"}}),
              nullptr);
    EXPECT_EQ(menu_bar(shell), std::vector<std::string>{"Project"});
    EXPECT_EQ(shell.backend().log_of({"set_window_menu"}).size(), 1u);
    Json edit = make(shell, "Submenu", {{"text", "Edit"}});
    EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", menu[0]}, {"items", {edit}}}), nullptr);
    EXPECT_EQ(menu_bar(shell), (std::vector<std::string>{"Project", "Edit"}));
    // A menu not shown anywhere changes nothing on screen.
    shell.backend().clear_log();
    Json loose = make(shell, "Submenu", {{"text", "Loose"}});
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", loose[0]}, {"text", "Still loose"}}),
              nullptr);
    EXPECT_TRUE(shell.backend().log_of({"set_window_menu"}).empty());

    EXPECT_EQ(shell.error("plugin:menu|set_as_window_menu", {{"rid", file[0]}}),
              "resource " + file[0].dump() + " is not a menu");
    EXPECT_EQ(
        shell.error("plugin:menu|set_as_window_menu", {{"rid", menu[0]}, {"window", "ghost"}}),
        "window not found: ghost");
}

TEST(Menus, ActivatedItemsReachTheCreatingPageOnly) {
    Shell shell = start_shell();
    // The page listens for menu events; a page item may even reuse a client item's id.
    EXPECT_TRUE(
        shell.value("plugin:event|listen", {{"event", "corvala:menu-event"}, {"handler", 4}})
            .is_number_unsigned());
    Json quit = make(shell, "MenuItem", {{"id", "tray-quit"}, {"text", "Quit render"}});
    Json handled = shell.value(
        "plugin:menu|new",
        {{"kind", "MenuItem"}, {"options", {{"id", "h"}, {"text", "H"}}}, {"handler", 9}});
    Json menu = make(shell, "Menu", {{"items", {quit, handled}}});
    EXPECT_EQ(shell.value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    shell.backend().clear_log();

    shell.backend().activate_menu_item(commands::native_item_id(rid_of(quit)));
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_NE(evals[0].find("__deliver(4,"), std::string::npos) << evals[0];
    EXPECT_NE(evals[0].find("\"payload\":{\"id\":\"tray-quit\",\"rid\":" + quit[0].dump() + "}"),
              std::string::npos)
        << evals[0];
    EXPECT_FALSE(shell.backend().quit_requested());

    shell.backend().clear_log();
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(handled)));
    const auto direct = shell.backend().log_of({"eval"});
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_TRUE(
        direct[0].starts_with("eval main window.__CORVALA__&&window.__CORVALA__.__deliver(9,"))
        << direct[0];

    // Ids outside the namespace, or of closed items, reach no page.
    shell.backend().clear_log();
    shell.backend().activate_menu_item("tray-quit");
    shell.backend().activate_menu_item("m3");
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", quit[0]}}), nullptr);
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(quit)));
    shell.backend().activate_menu_item("corvala-page-item:99999999999999999999999");
    EXPECT_TRUE(shell.backend().log_of({"eval"}).empty());
}

TEST(Menus, ResourcesOfAnotherWebviewCannotBeUsed) {
    Shell shell = start_shell();
    Json theirs = make(shell, "Submenu", {{"text", "Theirs"}}, "other");
    Json mine = make(shell, "Menu");
    const std::string gone = "resource not found: " + theirs[0].dump();
    EXPECT_EQ(shell.error("plugin:menu|append", {{"rid", mine[0]}, {"items", {theirs}}}), gone);
    EXPECT_EQ(shell.error("plugin:menu|set_text", {{"rid", theirs[0]}, {"text", "x"}}), gone);
    EXPECT_EQ(shell.error("plugin:menu|items", {{"rid", theirs[0]}}), gone);
    EXPECT_EQ(shell.error("plugin:resources|close", {{"rid", theirs[0]}}), gone);
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", theirs[0]}}, "other"), "Theirs");
}

TEST(Menus, TheDefaultMenuHasEditAndWindow) {
    Shell shell = start_shell();
    Json menu = shell.value("plugin:menu|create_default");
    EXPECT_EQ(shell.value("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(menu_bar(shell), (std::vector<std::string>{"Edit", "Window"}));
    const auto* bar = shell.backend().menu_node(*shell.backend().window("main")->menu);
    EXPECT_EQ(shell.backend().child_labels(bar->children.at(0)),
              (std::vector<std::string>{"[Undo]", "[Redo]", "---", "[Cut]", "[Copy]", "[Paste]",
                                        "[SelectAll]"}));
}

TEST(Trays, APageTrayIsCreatedUnderItsOwnIdAndReportsToItsPage) {
    Shell shell = start_shell();
    Json icon =
        shell.value("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    Json item = make(shell, "MenuItem", {{"id", "stop"}, {"text", "Stop render"}});
    Json menu = make(shell, "Menu", {{"items", {item}}});
    Json tray = shell.value(
        "plugin:tray|new",
        {{"options",
          {{"id", "main-tray"}, {"icon", icon}, {"menu", menu}, {"tooltip", "Rendering"}}},
         {"handler", 12}});
    ASSERT_TRUE(tray.is_array());
    EXPECT_EQ(tray[1], "main-tray");
    ASSERT_EQ(shell.backend().trays().size(), 1u);
    const TrayIconDesc& desc = shell.backend().trays()[0];
    EXPECT_EQ(desc.id, commands::native_tray_id(rid_of(tray)));
    EXPECT_EQ(desc.tooltip, "Rendering");
    EXPECT_EQ(desc.icon.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(desc.menu);
    EXPECT_EQ(shell.backend().child_labels(*desc.menu), std::vector<std::string>{"Stop render"});
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "main-tray"}}), tray[0]);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "main-tray"}}, "other"), nullptr);

    shell.backend().clear_log();
    shell.backend().deliver_tray_event({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up,
                                        commands::native_tray_id(rid_of(tray))});
    // The client's own tray id reaches no page tray.
    shell.backend().deliver_tray_event(
        {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, "main-tray"});
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_NE(evals[0].find("__deliver(12,{\"event\":\"corvala:tray-event\""), std::string::npos)
        << evals[0];
    EXPECT_NE(evals[0].find("\"type\":\"Click\""), std::string::npos) << evals[0];
    EXPECT_NE(evals[0].find("\"id\":\"main-tray\""), std::string::npos) << evals[0];

    EXPECT_EQ(
        shell.value("plugin:tray|set_icon_as_template", {{"rid", tray[0]}, {"asTemplate", true}}),
        nullptr);
}

TEST(Trays, AFailedCreationLeavesNoResource) {
    Shell shell = start_shell();
    shell.backend().fail("tray_create", headless::Times::Once, std::nullopt,
                         "no StatusNotifierWatcher");
    EXPECT_EQ(shell.error("plugin:tray|new", {{"options", {{"id", "t"}}}}),
              "no StatusNotifierWatcher");
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), nullptr);
    // Without an icon the tray shows the application's own.
    Json tray = shell.value("plugin:tray|new", {{"options", {{"id", "t"}}}});
    EXPECT_EQ(shell.backend().trays().at(0).icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), tray[0]);
    EXPECT_EQ(shell.error("plugin:tray|new", {{"options", {{"icon", 424242}}}}),
              "resource not found: 424242");
}

}  // namespace
}  // namespace corvala::cmdtest
