// Page-created menus and tray icons: records, the window's menu bar built from them, and
// their events going back to the page that made them.
#include <functional>
#include <string>
#include <vector>

#include "shell/commands/resources.h"
#include "shell/json_text.h"
#include "shell_harness.h"

namespace corvala::cmdtest {
namespace {

// [rid, id] of a new menu resource.
Json make(const Shell& shell, const std::string& kind, const Json& options = Json::object(),
          const std::string& webview = "main") {
    // Records are made through the same command a page would call, so its argument checks run here
    // too. The webview decides who owns the record: one made for "other" is not found when "main"
    // names it. There is no way to pass a handler here, so tests that need one call
    // plugin:menu|new themselves.
    return shell.value("plugin:menu|new", {{"kind", kind}, {"options", options}}, webview);
}

// Takes the number out of the [rid, id] pair. The checked access throws if the answer is not an
// array, so an unexpected answer ends the test here instead of turning into a wrong id later.
std::uint64_t rid_of(const Json& created) {
    return created.at(0).get<std::uint64_t>();
}

// Reads the labels of the top level only, from the backend and not from the page's records, so it
// shows what was really built. A window without a menu and one with an empty menu both give an
// empty list; use the handle itself to tell them apart.
std::vector<std::string> menu_bar(const Shell& shell) {
    auto handle = shell.backend().window("main")->menu;
    if (!handle) return {};
    return shell.backend().child_labels(*handle);
}

// One set of records is edited step by step and later expectations depend on earlier edits, so the
// order of the statements matters. No menu is put on a window here; the answers come from the
// records alone.
TEST(Menus, BuildListAndEditRecords) {
    Shell shell = start_shell();
    Json open =
        make(shell, "MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
    EXPECT_EQ(open.at(1), "open");
    Json quit = make(shell, "Predefined", {{"item", "Quit"}});
    Json check = make(shell, "Check", {{"text", "Loop"}, {"checked", true}});
    // Items are accepted as whole [rid, id] pairs here and as bare ids in the next call. The
    // braces stay a JSON array because each pair starts with a number; a list of pairs starting
    // with strings would become an object.
    Json file = make(shell, "Submenu", {{"text", "File"}, {"items", {open, quit}}});
    Json menu = make(shell, "Menu", {{"items", {rid_of(file)}}});
    EXPECT_EQ(quit.at(1), std::to_string(rid_of(quit)));  // no id given: the resource id

    // Items are listed in menu order, each with its rid, id and kind. The expected text splices in
    // the dumped values because rids are handed out at run time; a dumped id already carries its
    // quotes.
    const Json items = shell.value("plugin:menu|items", {{"rid", rid_of(file)}});
    EXPECT_EQ(items, Json::parse("[{\"rid\":" + open[0].dump() +
                                 ",\"id\":\"open\",\"kind\":\"MenuItem\"},"
                                 "{\"rid\":" +
                                 quit[0].dump() + ",\"id\":" + quit[1].dump() +
                                 ",\"kind\":\"Predefined\"}]"));
    // The search goes down into submenus: "open" is an item of File, which is an item of the menu,
    // yet it is found from the menu and described just as the listing describes it.
    EXPECT_EQ(shell.value("plugin:menu|get", {{"rid", rid_of(menu)}, {"id", "open"}}), items[0]);
    // An id that matches nothing is an answer of null, not an error.
    EXPECT_EQ(shell.value("plugin:menu|get", {{"rid", rid_of(menu)}, {"id", "nope"}}), nullptr);

    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", open[0]}}), "Open");
    // A predefined item made without a text answers with the name of its kind.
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
    // The rid is valid and owned by this page, so the refusal comes from the record's kind: a
    // plain item has no mark to read.
    EXPECT_EQ(shell.error("plugin:menu|is_checked", {{"rid", open[0]}}),
              "menu item " + open[0].dump() + " is not a check item");

    // Structure: insert, prepend, remove, remove_at.
    EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", rid_of(file)}, {"items", {check}}}),
              nullptr);
    // File holds open, quit, check at this point. Inserting at position 1 puts the separator
    // before the item that stood there, giving open, separator, quit, check.
    Json sep = make(shell, "Predefined", {{"item", "Separator"}});
    EXPECT_EQ(shell.value("plugin:menu|insert",
                          {{"rid", rid_of(file)}, {"items", {rid_of(sep)}}, {"position", 1}}),
              nullptr);
    // Asks for the list anew on each call, so one helper serves both before and after the edits
    // below.
    auto ids = [&] {
        std::vector<std::uint64_t> out;
        for (const Json& item : shell.value("plugin:menu|items", {{"rid", rid_of(file)}}))
            out.push_back(item["rid"].get<std::uint64_t>());
        return out;
    };
    EXPECT_EQ(ids(),
              (std::vector<std::uint64_t>{rid_of(open), rid_of(sep), rid_of(quit), rid_of(check)}));
    // Taking quit out leaves open, separator, check. Position 0 then takes open out and answers
    // with its description, leaving separator, check.
    EXPECT_EQ(shell.value("plugin:menu|remove", {{"rid", rid_of(file)}, {"item", quit}}), nullptr);
    EXPECT_EQ(shell.value("plugin:menu|remove_at", {{"rid", rid_of(file)}, {"position", 0}})["rid"],
              open[0]);
    // Only two items are left, so position 9 lies past the end. That answers null and removes
    // nothing, as the list checked below confirms.
    EXPECT_EQ(shell.value("plugin:menu|remove_at", {{"rid", rid_of(file)}, {"position", 9}}),
              nullptr);
    // An item that was removed keeps its record and can be put back: open goes in front again.
    EXPECT_EQ(shell.value("plugin:menu|prepend", {{"rid", rid_of(file)}, {"items", {open}}}),
              nullptr);
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{rid_of(open), rid_of(sep), rid_of(check)}));
    // Removal takes an item out of the menu without closing its record. That is why a second
    // removal complains about membership and not about a missing resource.
    EXPECT_EQ(shell.error("plugin:menu|remove", {{"rid", rid_of(file)}, {"item", quit}}),
              "item " + quit[0].dump() + " is not in menu " + file[0].dump());
}

// Each table row is a call that must fail with exactly this message. The messages are compared
// whole, so a change of wording in the commands has to be made here as well.
TEST(Menus, RejectMalformedStructures) {
    Shell shell = start_shell();
    Json item = make(shell, "MenuItem", {{"text", "A"}});
    Json sub = make(shell, "Submenu", {{"text", "S"}});
    // The submenu inner already holds sub. Appending inner to sub would close the loop sub, inner,
    // sub, so the check has to look through the items of what is added and not only compare the
    // two ids.
    Json inner = make(shell, "Submenu", {{"text", "T"}, {"items", {sub}}});
    Json menu = make(shell, "Menu");
    // The rows cover, in turn, a target that holds no items, a whole menu used as an item, a
    // direct loop, a loop through another submenu, an id that does not exist, and a value that is
    // no id at all.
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
    // Five of the six refused calls named sub as their target. It is still empty, so a refused
    // append leaves nothing behind.
    EXPECT_TRUE(shell.value("plugin:menu|items", {{"rid", rid_of(sub)}}).empty());

    // The message names the argument by its path, such as options.item, so a page learns which
    // nested value was wrong. An unsupported item or kind is refused when the record is made,
    // before a menu could be built from it.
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

// An item may stand in several menus, and a submenu several times in one: sixteen levels of
// eight references each spell 8^16 paths. Every check and search still visits each record a
// bounded number of times, and a menu that would show more items than a page may own is
// refused instead of being built.
TEST(Menus, SharedItemsDoNotMultiplyTheWorkOfChecksSearchesAndBuilds) {
    Shell shell = start_shell();
    // Each entry of levels is the rid of one layer, with the leaf item at index 0 and the submenu
    // made last at the back.
    std::vector<std::uint64_t> levels = {rid_of(make(shell, "MenuItem", {{"text", "leaf"}}))};
    // Fifteen rounds each make one submenu holding the layer below eight times. The leaf is then
    // reached from the top submenu along 8^15 paths, about 35 trillion, while only 17 records
    // exist once the menu is added. Code that walks paths instead of records would not finish.
    for (int level = 0; level < 15; ++level) {
        const std::uint64_t submenu = rid_of(make(shell, "Submenu", {{"text", "s"}}));
        // The parentheses matter: they turn the vector itself into an array of eight equal
        // numbers.
        const Json refs(std::vector<std::uint64_t>(8, levels.back()));
        // Each append must be checked for loops against an ever deeper chain, so this line already
        // puts the containment check under load before the search and the build are tried.
        EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", submenu}, {"items", refs}}), nullptr);
        levels.push_back(submenu);
    }
    const std::uint64_t menu = rid_of(make(shell, "Menu"));
    EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", menu}, {"items", {levels.back()}}}),
              nullptr);
    // An id that is nowhere is the worst case for the search, since no early hit can end it.
    EXPECT_EQ(shell.value("plugin:menu|get", {{"rid", menu}, {"id", "nowhere"}}), nullptr);
    // Here the count that matters is the number of items shown, repeats included, because a build
    // needs a node for each appearance. Few records can therefore still make too large a menu.
    EXPECT_NE(shell.error("plugin:menu|set_as_window_menu", {{"rid", menu}}).find("too many"),
              std::string::npos);
    // The refusal comes before the window is touched: no partly built menu is left on it.
    EXPECT_TRUE(menu_bar(shell).empty());
    // The top of the chain cannot go into its own bottom.
    EXPECT_EQ(shell.error("plugin:menu|append", {{"rid", levels[1]}, {"items", {levels.back()}}}),
              "a submenu cannot contain itself");
}

// Walks from records to native nodes and back: first the built tree is compared with the records,
// then records are edited and the window is expected to follow without a second
// set_as_window_menu.
TEST(Menus, AWindowMenuIsBuiltFromTheRecordsAndFollowsChanges) {
    Shell shell = start_shell();
    Json open = make(shell, "MenuItem", {{"id", "open"}, {"text", "Open"}});
    Json file = make(shell, "Submenu", {{"text", "File"}, {"items", {open}}});
    Json menu = make(shell, "Menu", {{"items", {file}}});
    EXPECT_TRUE(shell.backend().log_of({"menu_new", "item_new"}).empty());  // records only
    EXPECT_EQ(shell.value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(menu_bar(shell), std::vector<std::string>{"File"});
    // The handle is read from the window at this moment. A rebuild gives the window a new menu, so
    // these pointers serve the checks up to the next edit and are not used after it.
    const auto* bar = shell.backend().menu_record(*shell.backend().window("main")->menu);
    ASSERT_NE(bar, nullptr);
    // Follows the tree down by child handles: menu bar, then File, then Open. The last step shows
    // that the native id is made from the rid, not from the id "open" that the page chose.
    const auto* file_node = shell.backend().menu_record(bar->children.at(0));
    EXPECT_EQ(shell.backend().child_labels(bar->children.at(0)), std::vector<std::string>{"Open"});
    EXPECT_EQ(shell.backend().menu_record(file_node->children.at(0))->id,
              commands::native_item_id(rid_of(open)));

    shell.backend().clear_log();
    // The edited record is the submenu, not the menu set on the window. The change has to be
    // traced up to the menu that contains it before the window can be refreshed.
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", file[0]}, {"text", "Project"}}),
              nullptr);
    EXPECT_EQ(menu_bar(shell), std::vector<std::string>{"Project"});
    // One edit leads to one replacement of the window's menu, not one for each node in it.
    EXPECT_EQ(shell.backend().log_of({"set_window_menu"}).size(), 1u);
    // Edit is not in a menu when it is made; the append to the shown menu is what brings it on
    // screen. The bar then also keeps the earlier text change, as it is built from the current
    // records.
    Json edit = make(shell, "Submenu", {{"text", "Edit"}});
    EXPECT_EQ(shell.value("plugin:menu|append", {{"rid", menu[0]}, {"items", {edit}}}), nullptr);
    EXPECT_EQ(menu_bar(shell), (std::vector<std::string>{"Project", "Edit"}));
    // A menu not shown anywhere changes nothing on screen.
    shell.backend().clear_log();
    Json loose = make(shell, "Submenu", {{"text", "Loose"}});
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", loose[0]}, {"text", "Still loose"}}),
              nullptr);
    EXPECT_TRUE(shell.backend().log_of({"set_window_menu"}).empty());

    // A submenu is refused as a window's menu bar, although the popup command accepts one.
    EXPECT_EQ(shell.error("plugin:menu|set_as_window_menu", {{"rid", file[0]}}),
              "resource " + file[0].dump() + " is not a menu");
    EXPECT_EQ(
        shell.error("plugin:menu|set_as_window_menu", {{"rid", menu[0]}, {"window", "ghost"}}),
        "window not found: ghost");
}

// Two ways of delivery are compared: an item without a handler is reported through the page's
// event listener, and an item made with a handler is reported to that handler.
TEST(Menus, ActivatedItemsReachTheCreatingPageOnly) {
    Shell shell = start_shell();
    // The page listens for menu events; a page item may even reuse a client item's id.
    EXPECT_TRUE(
        shell.value("plugin:event|listen", {{"event", "corvala:menu-event"}, {"handler", 4}})
            .is_number_unsigned());
    // The id is free for the page to choose because it never serves as the native id. The backend
    // is given a name made from the rid, which keeps this item apart from a client item called
    // "tray-quit".
    Json quit = make(shell, "MenuItem", {{"id", "tray-quit"}, {"text", "Quit render"}});
    // The handler stands beside the options, not inside them.
    Json handled = shell.value(
        "plugin:menu|new",
        {{"kind", "MenuItem"}, {"options", {{"id", "h"}, {"text", "H"}}}, {"handler", 9}});
    Json menu = make(shell, "Menu", {{"items", {quit, handled}}});
    EXPECT_EQ(shell.value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    // Setting up the menu leaves entries in the log. Clearing it lets the next count of evals
    // stand for the activation alone.
    shell.backend().clear_log();

    // Activation enters by the native id, is resolved to the rid, and reaches the page with the
    // page's own id restored: the payload carries both "tray-quit" and the rid.
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(quit)));
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 1u);
    auto delivery = delivery_of(evals[0]);
    ASSERT_TRUE(delivery) << evals[0];
    EXPECT_EQ(delivery->handler, 4u);
    EXPECT_EQ(delivery->event, "corvala:menu-event");
    EXPECT_EQ(delivery->payload, (Json{{"id", "tray-quit"}, {"rid", quit[0]}}));
    // The item shares its id with one that belongs to the client, and choosing it must not end the
    // application.
    EXPECT_FALSE(shell.backend().quit_requested());

    shell.backend().clear_log();
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(handled)));
    const auto direct = shell.backend().log_of({"eval"});
    // A single eval means that the item's own handler replaces the listener: handler 9 is called,
    // and the listener with handler 4 gets no copy.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_TRUE(direct[0].starts_with("eval main ")) << direct[0];
    ASSERT_TRUE(delivery_of(direct[0])) << direct[0];
    EXPECT_EQ(delivery_of(direct[0])->handler, 9u);

    // Ids outside the namespace, or of closed items, reach no page.
    shell.backend().clear_log();
    shell.backend().activate_menu_item("tray-quit");
    // Neither this plain id nor the one before it has the form that native_item_id gives, so no
    // record is looked up for a page.
    shell.backend().activate_menu_item("m3");
    // Closing the record comes first, so that the next activation carries a well-formed id whose
    // resource is gone. This is what happens when a choice arrives after the page has closed the
    // item.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", quit[0]}}), nullptr);
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(quit)));
    // The number has more digits than the largest 64-bit value, which has 20. It must be rejected
    // when parsed and not wrap round to the rid of some real item.
    shell.backend().activate_menu_item("corvala-page-item:99999999999999999999999");
    EXPECT_TRUE(shell.backend().log_of({"eval"}).empty());
}

// Resources belong to the webview that made them, and a rid alone gives no access from another
// one.
TEST(Menus, ResourcesOfAnotherWebviewCannotBeUsed) {
    Shell shell = start_shell();
    Json theirs = make(shell, "Submenu", {{"text", "Theirs"}}, "other");
    Json mine = make(shell, "Menu");
    // The wording is the same as for an id that was never given out, so a page cannot learn from
    // it that another webview holds the resource.
    const std::string gone = "resource not found: " + theirs[0].dump();
    EXPECT_EQ(shell.error("plugin:menu|append", {{"rid", mine[0]}, {"items", {theirs}}}), gone);
    EXPECT_EQ(shell.error("plugin:menu|set_text", {{"rid", theirs[0]}, {"text", "x"}}), gone);
    EXPECT_EQ(shell.error("plugin:menu|items", {{"rid", theirs[0]}}), gone);
    EXPECT_EQ(shell.error("plugin:resources|close", {{"rid", theirs[0]}}), gone);
    // The owner still reads the old text, so neither the refused set_text nor the refused close
    // took effect.
    EXPECT_EQ(shell.value("plugin:menu|text", {{"rid", theirs[0]}}, "other"), "Theirs");
}

TEST(Menus, TheDefaultMenuHasEditAndWindow) {
    Shell shell = start_shell();
    // The default menu is made of ordinary records too: the answer starts with a rid, which the
    // next call uses like that of a menu the page built itself.
    Json menu = shell.value("plugin:menu|create_default");
    // Setting the menu for the application also puts it on the main window, which is where the bar
    // is read from.
    EXPECT_EQ(shell.value("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(menu_bar(shell), (std::vector<std::string>{"Edit", "Window"}));
    const auto* bar = shell.backend().menu_record(*shell.backend().window("main")->menu);
    // The bracketed names and the dashes are how the headless backend labels predefined items and
    // separators. They are not texts sent by the page.
    EXPECT_EQ(shell.backend().child_labels(bar->children.at(0)),
              (std::vector<std::string>{"[Undo]", "[Redo]", "---", "[Cut]", "[Copy]", "[Paste]",
                                        "[SelectAll]"}));
}

TEST(Trays, APageTrayIsCreatedUnderItsOwnIdAndReportsToItsPage) {
    Shell shell = start_shell();
    // One pixel takes four bytes, so 1x1 needs exactly four values. The answer is a bare rid,
    // unlike the [rid, id] pair of menus and trays.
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
    // The tray has two names: the page keeps "main-tray", while the backend knows it by a name
    // made from the rid. Two pages, or a page and the client, can thus use the same id without a
    // clash.
    EXPECT_EQ(desc.id, commands::native_tray_id(rid_of(tray)));
    EXPECT_EQ(desc.tooltip, "Rendering");
    EXPECT_EQ(desc.icon.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(desc.menu);
    EXPECT_EQ(shell.backend().child_labels(*desc.menu), std::vector<std::string>{"Stop render"});
    // The lookup answers with the rid alone. It searches only the trays of the calling webview,
    // hence null for "other" with the same id.
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "main-tray"}}), tray[0]);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "main-tray"}}, "other"), nullptr);

    shell.backend().clear_log();
    // The first event carries the native id of the page's tray, the second the page's own id. Only
    // the first may arrive, so exactly one eval is expected for the two.
    shell.backend().deliver_tray_event({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up,
                                        commands::native_tray_id(rid_of(tray))});
    // The client's own tray id reaches no page tray.
    shell.backend().deliver_tray_event(
        {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, "main-tray"});
    const auto evals = shell.backend().log_of({"eval"});
    ASSERT_EQ(evals.size(), 1u);
    auto delivery = delivery_of(evals[0]);
    ASSERT_TRUE(delivery) << evals[0];
    EXPECT_EQ(delivery->handler, 12u);
    EXPECT_EQ(delivery->event, "corvala:tray-event");
    EXPECT_EQ(delivery->payload["type"], "Click");
    // The event came in under the native id, and the page gets back the id it chose.
    EXPECT_EQ(delivery->payload["id"], "main-tray");

    EXPECT_EQ(
        shell.value("plugin:tray|set_icon_as_template", {{"rid", tray[0]}, {"asTemplate", true}}),
        nullptr);
}

// Choosing an item of a page's menu and clicking its tray icon are presses in that page, noted
// before the page hears of them (its handler may open a link); the pointer passing over the
// icon, the client's own items and closed items are not.
TEST(Trays, ChoicesInAPagesMenusAndTraysArePressesOfThatPage) {
    // The log is used to check order as well as presence: the press has to be noted before the
    // script that calls the page's handler is run.
    Shell shell = start_shell();
    Json item = shell.value(
        "plugin:menu|new",
        {{"kind", "MenuItem"}, {"options", {{"id", "docs"}, {"text", "Guide"}}}, {"handler", 3}});
    Json menu = make(shell, "Menu", {{"items", {item}}});
    // Item and tray get handlers of their own, so each event reaches the page without a listener
    // having been registered.
    Json tray = shell.value("plugin:tray|new", {{"options", {{"menu", menu}}}, {"handler", 4}});
    ASSERT_TRUE(tray.is_array());
    const std::string tray_id = commands::native_tray_id(rid_of(tray));
    // Pairs one thing the desktop can report with the backend calls that must follow, in order.
    struct Case {
        std::function<void()> act;
        std::vector<std::string> log;
    };
    const std::vector<std::string> noted = {"note_user_activation main", "eval"};
    const std::vector<Case> cases = {
        {[&] { shell.backend().activate_menu_item(commands::native_item_id(rid_of(item))); },
         noted},
        {[&] {
             shell.backend().deliver_tray_event(
                 {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, tray_id});
         },
         noted},
        {[&] {
             shell.backend().deliver_tray_event(
                 {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down, tray_id});
         },
         noted},
        {[&] {
             // Move and Enter still reach the page, so the eval is expected. Only the note of a
             // press is left out, since passing over the icon is no choice of the user.
             shell.backend().deliver_tray_event(
                 {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up, tray_id});
         },
         {"eval"}},
        {[&] {
             shell.backend().deliver_tray_event(
                 {TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, tray_id});
         },
         {"eval"}},
        {[&] { shell.backend().activate_menu_item("tray-quit"); }, {}},
        {[&] { shell.backend().activate_menu_item("m3"); }, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        shell.backend().clear_log();
        cases[i].act();
        std::vector<std::string> log;
        // Both names are asked for in one call so that the entries come back in the order they
        // were logged. Two separate calls would lose the order that this test is about. The eval
        // entries are cut to their name because the rest is the script text.
        for (const auto& entry : shell.backend().log_of({"note_user_activation", "eval"}))
            log.push_back(entry.starts_with("eval") ? "eval" : entry);
        EXPECT_EQ(log, cases[i].log);
    }
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", item[0]}}), nullptr);
    // An item closed after it was shown can still be reported by the desktop. The close itself is
    // kept out of the log, so the check covers the late activation alone.
    shell.backend().clear_log();
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(item)));
    EXPECT_TRUE(shell.backend().log_of({"note_user_activation"}).empty()) << "a closed item";
}

TEST(Trays, AFailedCreationLeavesNoResource) {
    Shell shell = start_shell();
    // Only the first creation fails, so the second call with the same id further down can succeed.
    shell.backend().fail("tray_create", headless::Times::Once, std::nullopt,
                         "no StatusNotifierWatcher");
    EXPECT_EQ(shell.error("plugin:tray|new", {{"options", {{"id", "t"}}}}),
              "no StatusNotifierWatcher");
    // The id can be looked up only if a record was kept. Null shows that the record made for the
    // tray was taken back after the backend failed.
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), nullptr);
    // Without an icon the tray shows the application's own.
    Json tray = shell.value("plugin:tray|new", {{"options", {{"id", "t"}}}});
    // The fallback picture is 32 by 32 pixels with four bytes each, 4096 bytes in all.
    EXPECT_EQ(shell.backend().trays().at(0).icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), tray[0]);
    // An icon that is named but does not exist is an error. The fallback applies when no icon is
    // given, not when a wrong one is.
    EXPECT_EQ(shell.error("plugin:tray|new", {{"options", {{"icon", 424242}}}}),
              "resource not found: 424242");
}

// The page hears whether the desktop took its icon: without a tray host the call is refused
// with the reason, and the icon is gone again.
TEST(Trays, NoTrayHostRefusesTheCallAndTakesTheIconAway) {
    Shell shell = start_shell();
    // The backend now holds each tray request open until the test finishes it, which makes the
    // wait between creation and answer visible.
    shell.backend().answer_trays_at_once = false;
    // The body is written out as raw text because the call has to be sent without waiting for its
    // answer.
    const std::string body =
        to_json_text(Json{{"cmd", "plugin:tray|new"}, {"args", {{"options", {{"id", "t"}}}}}});
    // The refused round runs first, and the second round then uses the same id "t". It succeeds
    // only if the refusal left nothing in the way.
    for (const bool host : {false, true}) {
        SCOPED_TRACE(host ? "a host takes the icon" : "no host");
        // The result is a slot that is filled later: empty while the desktop has not decided, then
        // holding the answer as JSON text.
        const auto answer = shell.backend().send_page_call("main", kRemote, body);
        EXPECT_FALSE(answer->has_value()) << "answered before the desktop did";
        const auto& desc = shell.backend().trays().back();
        ASSERT_TRUE(desc.ready_request);
        // The id is copied because desc refers to an entry in the backend's list, and finishing
        // with an error removes that entry. Reading desc afterwards would use a reference to
        // something that is gone.
        const std::string native = desc.id;
        if (host) {
            shell.backend().finish_async(*desc.ready_request, Json(nullptr));
        } else {
            shell.backend().finish_async(*desc.ready_request,
                                         make_error("no StatusNotifierWatcher on the session bus"));
        }
        ASSERT_TRUE(answer->has_value());
        const Json got = Json::parse(**answer);
        if (host) {
            EXPECT_EQ(got.value("ok", false), true) << got.dump();
            EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), got["value"][0]);
        } else {
            // The desktop's reason is kept word for word behind a short explanation, so the page
            // sees both what failed and why.
            EXPECT_EQ(got, (Json{{"ok", false},
                                 {"error",
                                  "no tray host on the desktop: no StatusNotifierWatcher "
                                  "on the session bus"}}));
            // Both sides are checked: the icon is gone from the backend, and its record is gone
            // from the page's resources.
            EXPECT_EQ(shell.backend().tray(native), nullptr);
            EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "t"}}), nullptr);
        }
    }
}

TEST(Menus, APopupIsBuiltFromTheRecordsOverTheWindow) {
    Shell shell = start_shell();
    Json open = make(shell, "MenuItem", {{"id", "open"}, {"text", "Open"}});
    Json loop = make(shell, "Check", {{"text", "Loop"}, {"checked", true}});
    Json more = make(shell, "Submenu", {{"text", "More"}, {"items", {open}}});
    Json menu = make(shell, "Menu", {{"items", {loop, more}}});

    // A null row stands for a call without a position, which opens the menu at the pointer. The
    // other rows give bare coordinates and the two tagged forms. The backend gets whole numbers,
    // so 5.4 arrives as 5, while a negative value such as -2 is passed on.
    const std::pair<Json, std::string> positions[] = {
        {nullptr, "pointer"},
        {{{"x", 10}, {"y", 20}}, "at=10,20"},
        {{{"Physical", {{"x", 3}, {"y", 4}}}}, "at=3,4"},
        {{{"Logical", {{"x", 5.4}, {"y", -2}}}}, "at=5,-2"},
    };
    for (const auto& [at, where] : positions) {
        shell.backend().clear_log();
        Json args = {{"rid", menu[0]}};
        // The key is left out altogether for the null row, so this covers a missing position and
        // not a null one.
        if (!at.is_null()) args["at"] = at;
        EXPECT_EQ(shell.value("plugin:menu|popup", args), nullptr) << at.dump();
        const auto popups = shell.backend().log_of({"menu_popup"});
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_TRUE(popups[0].starts_with("menu_popup main ")) << popups[0];
        // The space in front pins the start of the last word, so the whole position has to match
        // and not just its end.
        EXPECT_TRUE(popups[0].ends_with(" " + where)) << popups[0];
    }
    const headless::Popup& shown = shell.backend().popups().back();
    EXPECT_EQ(shell.backend().child_labels(shown.menu), (std::vector<std::string>{"Loop", "More"}));
    // The backend's copy is released once it is shown; the records stay.
    EXPECT_TRUE(shell.backend().menu_record(shown.menu)->released);
    EXPECT_EQ(shell.value("plugin:menu|items", {{"rid", menu[0]}}).size(), 2u);

    // A submenu pops up with its own items.
    EXPECT_EQ(shell.value("plugin:menu|popup", {{"rid", more[0]}, {"window", "main"}}), nullptr);
    EXPECT_EQ(shell.backend().child_labels(shell.backend().popups().back().menu),
              std::vector<std::string>{"Open"});

    // The last rows tell apart a position of the wrong type, one that lacks y, and one whose
    // numbers are valid JSON but too large for a screen coordinate: 1e300 cannot become a whole
    // number there and must be refused before the conversion.
    const std::pair<Json, std::string> refused[] = {
        {{{"rid", open[0]}}, "resource " + open[0].dump() + " is not a menu or submenu"},
        {{{"rid", menu[0]}, {"window", "ghost"}}, "window not found: ghost"},
        {{{"rid", menu[0]}, {"at", "here"}},
         "invalid args `at` for command `plugin:menu|popup`: invalid type: string, expected a "
         "position {\"x\", \"y\"}, {\"Physical\": …} or {\"Logical\": …}"},
        {{{"rid", menu[0]}, {"at", {{"x", 1}}}},
         "invalid args `at` for command `plugin:menu|popup`: expected a position {\"x\", \"y\"}, "
         "{\"Physical\": …} or {\"Logical\": …}"},
        {{{"rid", menu[0]}, {"at", {{"x", 1e300}, {"y", 0}}}},
         "invalid args `at` for command `plugin:menu|popup`: the position is out of range"},
        {{{"rid", 4242}}, "resource not found: 4242"},
    };
    for (const auto& [args, message] : refused)
        EXPECT_EQ(shell.error("plugin:menu|popup", args), message) << args.dump();

    // A window that cannot show it: the desktop's reason, and every node made is released.
    shell.backend().fail("menu_popup", headless::Times::Once, std::nullopt,
                         "window main is hidden");
    shell.backend().clear_log();
    EXPECT_EQ(shell.error("plugin:menu|popup", {{"rid", menu[0]}}), "window main is hidden");
    // The nodes are counted from the log so that the check does not depend on the shape of the
    // menu. Here there are four records to build: the menu, Loop, More, and Open inside More. One
    // release is expected for each node made.
    const std::size_t made =
        shell.backend().log_of({"menu_new", "check_item_new", "item_new", "submenu_new"}).size();
    EXPECT_EQ(shell.backend().log_of({"menu_release"}).size(), made);
}

TEST(Menus, CheckAndIconItemsReachTheBackendAndFollowTheirState) {
    Shell shell = start_shell();
    // Two pixels in one row, hence eight bytes. The size shows up as icon=2x1 in the log below.
    Json image = shell.value("plugin:image|new",
                             {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    Json loop = make(shell, "Check",
                     {{"id", "loop"}, {"text", "Loop"}, {"checked", true}, {"accelerator", "L"}});
    Json render = make(shell, "Icon", {{"id", "render"}, {"text", "Render"}, {"icon", image}});
    // An icon item may be made without a picture, and it may start out disabled. Both must reach
    // the backend when the menu is built.
    Json plain = make(shell, "Icon", {{"text", "No picture"}, {"enabled", false}});
    Json view = make(shell, "Submenu", {{"text", "View"}, {"items", {loop, render, plain}}});
    Json menu = make(shell, "Menu", {{"items", {view}}});
    EXPECT_EQ(shell.value("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    const std::string loop_id = commands::native_item_id(rid_of(loop));
    // The entries follow the order of the items in View. The state is written into each one, so a
    // flag lost on the way from record to backend changes the text.
    EXPECT_EQ(shell.backend().log_of({"check_item_new", "icon_item_new"}),
              (std::vector<std::string>{
                  "check_item_new " + loop_id + " Loop checked accel=L",
                  "icon_item_new " + commands::native_item_id(rid_of(render)) + " Render icon=2x1",
                  "icon_item_new " + commands::native_item_id(rid_of(plain)) +
                      " No picture disabled no-icon",
              }));

    // Choosing the check item flips its record at once and every menu showing it right after.
    EXPECT_TRUE(
        shell.value("plugin:event|listen", {{"event", "corvala:menu-event"}, {"handler", 3}})
            .is_number_unsigned());
    shell.backend().clear_log();
    shell.backend().activate_menu_item(loop_id);
    // The mark in the record has already changed from true to false, and the page has been told,
    // before the native menu is touched.
    EXPECT_EQ(shell.value("plugin:menu|is_checked", {{"rid", loop[0]}}), false);
    EXPECT_EQ(shell.backend().log_of({"eval"}).size(), 1u);
    // The rebuild is posted, not done while the activation is being handled, so the menu is not
    // replaced in the middle of its own event. The new node appears only after run_posted.
    EXPECT_TRUE(shell.backend().log_of({"check_item_new"}).empty());
    shell.backend().run_posted();
    EXPECT_EQ(shell.backend().log_of({"check_item_new"}),
              std::vector<std::string>{"check_item_new " + loop_id + " Loop unchecked accel=L"});

    // The page's own changes show too; a closed image leaves the item without a picture.
    shell.backend().clear_log();
    // A change made by the page is shown by the time its call returns, without run_posted. Only a
    // choice made in the menu itself goes through the posted step.
    EXPECT_EQ(shell.value("plugin:menu|set_checked", {{"rid", loop[0]}, {"checked", true}}),
              nullptr);
    EXPECT_EQ(shell.backend().log_of({"check_item_new"}),
              std::vector<std::string>{"check_item_new " + loop_id + " Loop checked accel=L"});
    // The icon item refers to the image by its resource and does not keep it open. The loss shows
    // at the next rebuild, which the set_text below brings about.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", image}}), nullptr);
    shell.backend().clear_log();
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", render[0]}, {"text", "Render!"}}),
              nullptr);
    // Index 0 is the Render item, since View lists it before the item that never had a picture.
    EXPECT_EQ(shell.backend().log_of({"icon_item_new"}).at(0),
              "icon_item_new " + commands::native_item_id(rid_of(render)) + " Render! no-icon");
}

// [rid, id] of a new page tray with a one-item menu.
Json make_tray(const Shell& shell, const std::string& id, const std::string& webview = "main") {
    // Item, menu and tray are all made for the same webview; a menu owned by another one would not
    // be found. The item's id is built from the tray's, so several trays stay easy to tell apart.
    Json item = make(shell, "MenuItem", {{"id", id + "-item"}, {"text", id + " item"}}, webview);
    Json menu = make(shell, "Menu", {{"items", {item}}}, webview);
    return shell.value("plugin:tray|new", {{"options", {{"id", id}, {"menu", menu}}}}, webview);
}

TEST(Trays, SettersChangeThePageTrayAndAnswerNull) {
    Shell shell = start_shell();
    Json tray = make_tray(shell, "render");
    const std::string native = commands::native_tray_id(rid_of(tray));
    Json image =
        shell.value("plugin:image|new", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
    shell.backend().clear_log();
    const std::pair<std::string, Json> calls[] = {
        {"set_tooltip", {{"tooltip", "Rendering 40%"}}},
        {"set_title", {{"title", "Render"}}},
        {"set_icon", {{"icon", image}}},
        {"set_visible", {{"visible", false}}},
        {"set_show_menu_on_left_click", {{"onLeft", false}}},
    };
    // The row is taken by copy because the table is const and the rid has to be added to the
    // arguments.
    for (auto [name, args] : calls) {
        args["rid"] = tray[0];
        EXPECT_EQ(shell.value("plugin:tray|" + name, args), nullptr) << name;
    }
    // The whole log is compared, not a selection. This proves that each setter leads to one
    // backend call, in order, with nothing rebuilt on the side.
    EXPECT_EQ(shell.backend().log(), (std::vector<std::string>{
                                         "tray_set_tooltip " + native + " Rendering 40%",
                                         "tray_set_title " + native + " Render",
                                         "tray_set_icon " + native + " 1x1",
                                         "tray_set_visible " + native + " false",
                                         "tray_set_show_menu_on_left_click " + native + " false",
                                     }));
    // The pointer is kept and read again after later calls. It shows the tray's current state, so
    // the setters have to change the tray in place and not create it anew.
    const TrayIconDesc* desc = shell.backend().tray(native);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->tooltip, "Rendering 40%");
    EXPECT_EQ(desc->title, "Render");
    EXPECT_EQ(desc->icon.rgba, (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_FALSE(desc->show_menu_on_left_click);
    EXPECT_FALSE(shell.backend().tray_visible(native));

    // Null clears the texts; no icon, or a template icon, is handled as on this desktop.
    EXPECT_EQ(shell.value("plugin:tray|set_tooltip", {{"rid", tray[0]}, {"tooltip", nullptr}}),
              nullptr);
    EXPECT_EQ(desc->tooltip, "");
    // Null does not leave the tray without a picture: it goes back to the fallback also used when
    // a tray is created without an icon.
    EXPECT_EQ(shell.value("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", nullptr}}), nullptr);
    EXPECT_EQ(desc->icon.rgba.size(), 32u * 32u * 4u);  // the application's own
    EXPECT_EQ(shell.value("plugin:tray|set_icon_with_as_template",
                          {{"rid", tray[0]}, {"icon", image}, {"asTemplate", true}}),
              nullptr);
    // The width is 1 again instead of 32, so the image was applied although it came with the
    // template flag.
    EXPECT_EQ(desc->icon.width, 1u);
    EXPECT_EQ(shell.value("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", true}}),
              nullptr);
    EXPECT_TRUE(shell.backend().tray_visible(native));

    // Missing keys, wrong types and resources of the wrong kind each have their own message. The
    // last two rows pass rids that exist and belong to this page, so only the check of the kind
    // can refuse them.
    const std::pair<std::pair<std::string, Json>, std::string> refused[] = {
        {{"set_tooltip", {{"tooltip", 3}}},
         "invalid args `tooltip` for command `plugin:tray|set_tooltip`: invalid type: number, "
         "expected a string"},
        {{"set_visible", Json::object()},
         "invalid args `visible` for command `plugin:tray|set_visible`: command "
         "plugin:tray|set_visible missing required key "
         "visible"},
        {{"set_icon", {{"icon", "x.png"}}},
         "invalid args `icon` for command `plugin:tray|set_icon`: invalid type: string, expected "
         "an image resource id"},
        {{"set_icon", {{"icon", tray[0]}}}, "resource " + tray[0].dump() + " is not an image"},
        {{"set_menu", {{"menu", image}}}, "resource " + image.dump() + " is not a menu"},
    };
    for (auto [call, message] : refused) {
        call.second["rid"] = tray[0];
        EXPECT_EQ(shell.error("plugin:tray|" + call.first, call.second), message) << call.first;
    }
    // A rid of the wrong kind is named as such to its owner, while a tray of another webview
    // counts as not found, even though its rid is correct.
    EXPECT_EQ(shell.error("plugin:tray|set_title", {{"rid", image}, {"title", "x"}}),
              "resource " + image.dump() + " is not a tray icon");
    EXPECT_EQ(shell.error("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "x"}}, "other"),
              "resource not found: " + tray[0].dump());
    // The backend's own reason is passed on to the page unchanged.
    shell.backend().fail("tray_set_title", headless::Times::Once, std::nullopt, "bus gone");
    EXPECT_EQ(shell.error("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "x"}}), "bus gone");
}

TEST(Trays, ATrayMenuIsReplacedAndFollowsChangesOfItsItems) {
    Shell shell = start_shell();
    Json tray = make_tray(shell, "render");
    const std::string native = commands::native_tray_id(rid_of(tray));
    // The handle is copied before the menu is replaced; afterwards the tray no longer leads to it,
    // and the check that the old menu was released needs it.
    const MenuHandle first = *shell.backend().tray(native)->menu;

    Json stop = make(shell, "MenuItem", {{"id", "stop"}, {"text", "Stop"}});
    Json pause = make(shell, "Check", {{"id", "pause"}, {"text", "Pause"}});
    Json menu = make(shell, "Menu", {{"items", {stop, pause}}});
    EXPECT_EQ(shell.value("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", menu}}), nullptr);
    // Looks the menu up through the tray on each call, because each rebuild gives the tray a new
    // handle. A missing menu gives an empty list.
    const auto labels = [&] {
        auto handle = shell.backend().tray(native)->menu;
        return handle ? shell.backend().child_labels(*handle) : std::vector<std::string>{};
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"Stop", "Pause"}));
    EXPECT_TRUE(shell.backend().menu_record(first)->released);

    shell.backend().clear_log();
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", stop[0]}, {"text", "Stop now"}}),
              nullptr);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Stop now", "Pause"}));
    // One edited item leads to one new menu for the tray, however many items the menu has.
    EXPECT_EQ(shell.backend().log_of({"tray_set_menu"}).size(), 1u);

    // A chosen check item reaches the page and the tray shows its new mark.
    shell.backend().activate_menu_item(commands::native_item_id(rid_of(pause)));
    // As with window menus, the rebuild after a choice is posted, so the tray shows the new mark
    // only once the posted work has run.
    shell.backend().run_posted();
    // Goes from the tray to its current menu and takes the second child, since the menu lists Stop
    // before Pause. Pause was made without a mark, so one choice must turn it on.
    const headless::MenuRecord* pause_node = shell.backend().menu_record(
        shell.backend().menu_record(*shell.backend().tray(native)->menu)->children.at(1));
    ASSERT_NE(pause_node, nullptr);
    EXPECT_EQ(pause_node->checked, std::optional<bool>(true));

    // A failed change keeps the menu shown; null takes the menu away.
    shell.backend().fail("tray_set_menu", headless::Times::Once);
    EXPECT_EQ(shell.error("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", nullptr}}),
              "headless: tray_set_menu failed");
    // The old menu may be released only after the backend has accepted the change. Releasing it
    // first would leave the tray without a working menu after a failure.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Stop now", "Pause"}));
    EXPECT_EQ(shell.value("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", nullptr}}), nullptr);
    EXPECT_FALSE(shell.backend().tray(native)->menu.has_value());
    shell.backend().clear_log();
    // The record is renamed while no tray shows it. Nothing is sent to the backend now, but the
    // new text "Stop" is what the next set_menu builds from, as the last check of this test shows.
    EXPECT_EQ(shell.value("plugin:menu|set_text", {{"rid", stop[0]}, {"text", "Stop"}}), nullptr);
    EXPECT_TRUE(shell.backend().log_of({"tray_set_menu"}).empty());

    // A closed menu stays on the tray as it was and is no longer rebuilt; its items went
    // with it.
    EXPECT_EQ(shell.value("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", menu}}), nullptr);
    // Closing the menu also closes the records of its items, which is why the rename that follows
    // fails on the item's rid. The native menu already on the tray is kept.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", menu[0]}}), nullptr);
    shell.backend().clear_log();
    EXPECT_EQ(shell.error("plugin:menu|set_text", {{"rid", stop[0]}, {"text", "Halt"}}),
              "resource not found: " + stop[0].dump());
    EXPECT_TRUE(shell.backend().log_of({"tray_set_menu"}).empty());
    EXPECT_EQ(labels(), (std::vector<std::string>{"Stop", "Pause"}));
}

TEST(Trays, RemovingAPageTrayLeavesTheOthersAndTheClientsOwn) {
    Shell shell = start_shell();
    // This tray is made through the application and not by a page, so its id goes to the backend
    // as it stands, and its events go to a callback instead of a webview.
    TrayIconDesc own;
    own.id = "main-tray";
    own.tooltip = "Corvala";
    int own_clicks = 0;
    ASSERT_TRUE(
        shell.app->create_tray(own, nullptr, [&](App&, const TrayEvent&) { ++own_clicks; }));
    Json a = make_tray(shell, "a");
    Json b = make_tray(shell, "b");
    // The same id "a" in another webview. It must outlive the removal of the first one, which only
    // works if the search is limited to the calling page.
    Json theirs = make_tray(shell, "a", "other");
    ASSERT_EQ(shell.backend().trays().size(), 4u);

    shell.backend().clear_log();
    EXPECT_EQ(shell.value("plugin:tray|remove_by_id", {{"id", "a"}}), nullptr);
    // Exactly one tray is removed, and it is named by the id made from its rid. With the page's id
    // alone the two trays called "a" could not be told apart.
    EXPECT_EQ(shell.backend().log_of({"tray_remove"}),
              std::vector<std::string>{"tray_remove " + commands::native_tray_id(rid_of(a))});
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "a"}}), nullptr);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "a"}}, "other"), theirs[0]);
    EXPECT_EQ(shell.error("plugin:tray|set_title", {{"rid", a[0]}, {"title", "x"}}),
              "resource not found: " + a[0].dump());
    // An id the page has no tray of is nothing to remove.
    shell.backend().clear_log();
    // A tray with this id does exist, but it is the client's. The page gets the same null as for
    // an id that is not there, and the backend is not called.
    EXPECT_EQ(shell.value("plugin:tray|remove_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_EQ(shell.value("plugin:tray|remove_by_id", {{"id", "a"}}), nullptr);
    EXPECT_TRUE(shell.backend().log_of({"tray_remove"}).empty());
    EXPECT_EQ(shell.error("plugin:tray|remove_by_id", Json::object()),
              "invalid args `id` for command `plugin:tray|remove_by_id`: command "
              "plugin:tray|remove_by_id missing required key id");

    // Closing the resource removes it too, even when the desktop reports a failure.
    shell.backend().fail("tray_remove", headless::Times::Once);
    // The answer is null although the backend fails: the record goes away in either case, so the
    // page is not left with a resource it cannot close.
    EXPECT_EQ(shell.value("plugin:resources|close", {{"rid", b[0]}}), nullptr);
    EXPECT_EQ(shell.value("plugin:tray|get_by_id", {{"id", "b"}}), nullptr);

    std::vector<std::string> left;
    for (const TrayIconDesc& desc : shell.backend().trays())
        left.push_back(desc.id);
    // The list is in the order of creation. Only a is missing: the client's tray and the one of
    // the other webview were left alone.
    EXPECT_EQ(left, (std::vector<std::string>{"main-tray", commands::native_tray_id(rid_of(b)),
                                              commands::native_tray_id(rid_of(theirs))}));
    // The headless desktop still lists b: its removal failed there. The client's tray works.
    shell.backend().deliver_tray_event(
        {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, "main-tray"});
    EXPECT_EQ(own_clicks, 1);
    shell.backend().clear_log();
    shell.backend().deliver_tray_event({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up,
                                        commands::native_tray_id(rid_of(a))});
    // An event that arrives late for a removed tray finds no record and runs no script in a page.
    EXPECT_TRUE(shell.backend().log_of({"eval"}).empty());
}

}  // namespace
}  // namespace corvala::cmdtest
