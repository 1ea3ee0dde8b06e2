// The menu tree: twelve submenus of action items, separators and standard items. Action items
// are numbered "m0", "m1", ... in build order.
#include <initializer_list>

#include "corvala/settings.h"
#include "lib/main_window.h"
#include "menu/menu.h"

namespace corvala {

// The number is used up and the table entry stays even when the item cannot be made or appended,
// since build_app_menu then gives up the whole table. With next_id at 4 the item becomes "m4" and
// next_id 5.
Result<MenuHandle> add_action_item(MenuHandle submenu, App& app, MenuTable& table,
                                   MenuHandles& nodes, std::string_view label, MenuAction action,
                                   std::optional<std::string> accelerator) {
    std::string id = "m";
    id += std::to_string(table.next_id);
    table.next_id += 1;
    table.actions.insert_or_assign(id, std::move(action));
    // The pointer leads into this function's own parameter, so the text lasts only as long as the
    // call; null stands for no accelerator.
    auto item =
        nodes.keep(app.backend().item_new(id, label, true, accelerator ? &*accelerator : nullptr));
    if (!item) return item.error();
    if (auto status = app.backend().menu_append(submenu, *item); !status) return status.error();
    return submenu;
}

namespace {

using namespace menu_action;

// One entry of a submenu: an action item, or a standard item (separators included).
struct Entry {
    std::string_view label;
    // Decides the kind of the entry: with an action, build_submenu makes an action item and does
    // not read standard; without one, it reads standard alone and neither label nor accelerator.
    std::optional<MenuAction> action;
    std::optional<std::string> accelerator;
    PredefinedItem standard = PredefinedItem::Separator;
};

Entry item(std::string_view label, MenuAction action,
           std::optional<std::string> accelerator = std::nullopt) {
    return Entry{label, std::move(action), std::move(accelerator)};
}
// The label stays empty because build_submenu passes only the kind to the backend.
Entry standard(PredefinedItem kind) {
    return Entry{{}, std::nullopt, std::nullopt, kind};
}
Entry separator() {
    return standard(PredefinedItem::Separator);
}
Entry go(std::string_view label, const char* path) {
    return item(label, Navigate{path});
}

struct Submenu {
    std::string_view title;
    // build_submenu moves the actions and accelerators out, so a Submenu is good for one build.
    std::vector<Entry> entries;
};

// Returns a fresh tree at each call, since building uses it up. The order of entries is also the
// order of numbering, in which separators and standard items take no number: "Settings" of the
// first submenu is "m3" and "New Project" of the second "m4". Inserting an entry shifts the
// numbers after it; the table is filled in the same pass and follows, but no code may rely on a
// fixed identifier.
std::vector<Submenu> menu_tree() {
    return {
        {"Corvala",
         {go("About Corvala", "/about"), go("What's New", "/updates"),
          go("Check for Updates\u2026", "/download"), separator(),
          item("Settings", Navigate{"/settings"}, "CmdOrCtrl+,"), separator(),
          standard(PredefinedItem::Minimize), standard(PredefinedItem::Quit)}},
        {"File",
         {item("New Project", Navigate{"/studio"}, "CmdOrCtrl+N"),
          item("Open Saves\u2026", Navigate{"/dashboard"}, "CmdOrCtrl+O"), separator(),
          item("Start / Stop Recording", ToggleRecording{}), go("Record / Export Video", "/studio"),
          go("Import Audio or MIDI\u2026", "/studio")}},
        {"Edit",
         {standard(PredefinedItem::Undo), standard(PredefinedItem::Redo), separator(),
          standard(PredefinedItem::Cut), standard(PredefinedItem::Copy),
          standard(PredefinedItem::Paste), standard(PredefinedItem::SelectAll)}},
        {"View",
         {item("Toggle Full Screen", ToggleFullscreen{}, "F11"),
          item("Reload", Reload{}, "CmdOrCtrl+R"), separator(),
          item("Actual Size", Zoom{ZoomStep::Reset}, "CmdOrCtrl+0"),
          item("Zoom In", Zoom{ZoomStep::In}, "CmdOrCtrl+Plus"),
          item("Zoom Out", Zoom{ZoomStep::Out}, "CmdOrCtrl+-"), separator(),
          item("Always on Top", ToggleAlwaysOnTop{})}},
        {"Go",
         {go("Home", "/"), go("Studio", "/studio"), go("My Saves", "/dashboard"),
          go("Pricing", "/plans"), go("How It Works", "/how-it-works"),
          go("Settings", "/settings")}},
        {"Tools",
         {go("Ball Simulation", "/ball-simulator"), go("Physics Video", "/physics-video-generator"),
          go("Shorts Generator", "/youtube-shorts-generator"),
          go("Music Ball Simulator", "/music-ball-simulator")}},
        {"Modes",
         {go("Spawner Mode", "/modes/spawner"), go("Escape Mode", "/modes/escape"),
          go("Rhythmic Mode", "/modes/rhythmic"), go("Breaker Mode", "/modes/breaker"),
          go("Drawer Mode", "/modes/drawer"), go("Wave 3D Mode", "/modes/wave-3d"),
          go("Ghost Escape", "/modes/ghost-escape"), go("Spiral Mode", "/modes/spiral"),
          go("Glass Tower", "/modes/glass-tower"), go("Flag Battle", "/modes/flag-battle"),
          go("Marble Run 3D", "/modes/marble-run-3d")}},
        {"Learn", {go("Blog", "/blog"), go("Tutorials", "/tutorials"), go("Updates", "/updates")}},
        {"Language",
         {item("English", SwitchLanguage{"en"}), item("Espa\u00f1ol", SwitchLanguage{"es"}),
          item("Fran\u00e7ais", SwitchLanguage{"fr"}), item("Deutsch", SwitchLanguage{"de"}),
          item("\u65e5\u672c\u8a9e", SwitchLanguage{"ja"}),
          item("\u7e41\u9ad4\u4e2d\u6587", SwitchLanguage{"zh-tw"})}},
        {"Community",
         {item("YouTube", OpenExternal{settings::kCommunityYouTubeUrl}),
          item("Instagram", OpenExternal{settings::kCommunityInstagramUrl}),
          item("TikTok", OpenExternal{settings::kCommunityTikTokUrl}),
          item("Twitter / X", OpenExternal{settings::kCommunityXUrl}),
          item("Threads", OpenExternal{settings::kCommunityThreadsUrl})}},
        {"Account",
         {go("Profile & Dashboard", "/dashboard"), go("Upgrade / Billing", "/plans"),
          go("Affiliate Program", "/affiliate"), separator(), item("Sign Out", SignOut{})}},
        {"Help",
         {go("Help Center", "/help"), go("Keyboard Shortcuts", "/help"), go("FAQ", "/faq"),
          go("Contact / Report a Bug", "/contact"), separator(),
          go("Privacy Policy", "/privacy-policy"), go("Terms of Service", "/terms-of-service"),
          go("Refund Policy", "/refund-policy"), go("Site Map", "/sitemap")}},
    };
}

// Makes the submenu's own handle first, because each item is appended to it as soon as it is made.
// The handle returned hangs in no menu yet: build_app_menu appends it.
Result<MenuHandle> build_submenu(App& app, MenuTable& table, MenuHandles& nodes, Submenu& submenu) {
    Backend& backend = app.backend();
    auto handle = nodes.keep(backend.submenu_new(submenu.title, true));
    if (!handle) return handle.error();
    for (Entry& entry : submenu.entries) {
        if (entry.action) {
            auto added = add_action_item(*handle, app, table, nodes, entry.label,
                                         std::move(*entry.action), std::move(entry.accelerator));
            if (!added) return added.error();
            continue;
        }
        // A standard item gets no identifier and no table entry here, so handle_menu_event has no
        // action to perform for it.
        auto standard_item = nodes.keep(backend.predefined_new(entry.standard));
        if (!standard_item) return standard_item.error();
        if (auto status = backend.menu_append(*handle, *standard_item); !status)
            return status.error();
    }
    return handle;
}

}  // namespace

Status build_app_menu(App& app) {
    Backend& backend = app.backend();
    // Stands before the first handle is made, so that each early return below gives up the handles
    // it still keeps.
    MenuHandles nodes(backend);
    MenuTable table;

    // Gathered first and appended to the top-level menu afterwards in the same order, so a submenu
    // that fails ends the build before that menu exists.
    std::vector<MenuHandle> submenus;
    for (Submenu& submenu : menu_tree()) {
        auto built = build_submenu(app, table, nodes, submenu);
        if (!built) return built.error();
        submenus.push_back(*built);
    }

    auto menu = nodes.keep(backend.menu_new());
    if (!menu) return menu.error();
    for (MenuHandle submenu : submenus)
        if (auto status = backend.menu_append(*menu, submenu); !status) return status;

    // The menu bar of the main window, which keeps the menu's handle: it comes back after a
    // page's menu bar.
    if (auto window = main_window(app)) {
        // This ends in App::set_own_menu, which records the handle only on success. Hence
        // hand_over comes after the check: on failure the handle is still in nodes and goes with
        // the rest.
        if (auto status = window->set_menu(*menu); !status) return status;
        nodes.hand_over(*menu);
    }

    // Left until nothing more can return an error, so a failed build registers neither table nor
    // listener. The table goes first because handle_menu_event looks it up at its first event.
    // Both are registered without a main window too.
    app.manage(MenuActions(std::move(table.actions)));
    app.on_menu_event(handle_menu_event);
    return {};
}

}  // namespace corvala
