// The backend's menu nodes: what menu_new, item_new and the like create, addressed by
// handle, and the tray's form of a menu. No widgets here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/desktop/desktop.h"
#include "shell/result.h"
#include "shell/types.h"

namespace corvala::gtk {

// One menu, submenu or item of the backend's menu model, from which the GTK widgets and the
// tray's form (desktop::TrayMenuItem) are built.
struct MenuModelNode {
    enum class Kind { Menu, Submenu, Item, Predefined };
    Kind kind = Kind::Menu;
    std::string id;     // items
    std::string label;  // submenu title or item label, "&" marking the access key
    bool enabled = true;
    std::optional<std::string> accelerator;
    PredefinedItem predefined = PredefinedItem::Separator;
    std::optional<bool> checked;  // items: a check item and its mark
    std::optional<Image> icon;    // items: the picture before the label
    std::vector<std::shared_ptr<MenuModelNode>> children;
};

// Backend-owned menu nodes addressed by handle; a parent keeps its children alive after
// their handles are released.
struct MenuStore {
    std::map<MenuHandle, std::shared_ptr<MenuModelNode>> nodes;
    MenuHandle next = 1;

    MenuHandle add(MenuModelNode node);
    std::shared_ptr<MenuModelNode> find(MenuHandle handle) const;
    Status append(MenuHandle parent, MenuHandle child);
    void release(MenuHandle handle) { nodes.erase(handle); }
};

// The default label of a standard item, "&" marking its access key ("Cu&t").
std::string_view predefined_label(PredefinedItem kind);

// The tray's form of a menu: its children, standard items as items with reserved ids; check
// marks and icons carried over.
std::vector<desktop::TrayMenuItem> tray_menu(const MenuModelNode& menu);
// Reserved tray item ids of standard items: "corvala-predefined:<n>".
std::optional<PredefinedItem> predefined_from_tray_id(std::string_view id);

}  // namespace corvala::gtk
