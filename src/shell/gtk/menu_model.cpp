#include "shell/gtk/menu_model.h"

#include "shell/gtk/accelerator.h"

namespace corvala::gtk {
namespace {

constexpr std::string_view kTrayPredefinedPrefix = "corvala-predefined:";

bool contains(const MenuModelNode& node, const MenuModelNode* wanted) {
    for (const auto& child : node.children)
        if (child.get() == wanted || contains(*child, wanted)) return true;
    return false;
}

void add_tray_nodes(const MenuModelNode& node, std::vector<desktop::TrayMenuItem>& out) {
    for (const auto& child : node.children) {
        desktop::TrayMenuItem converted;
        switch (child->kind) {
            case MenuModelNode::Kind::Menu:
                continue;
            case MenuModelNode::Kind::Submenu:
                converted.label = plain_label(child->label);
                converted.enabled = child->enabled;
                add_tray_nodes(*child, converted.children);
                break;
            case MenuModelNode::Kind::Item:
                converted.id = child->id;
                converted.label = plain_label(child->label);
                converted.enabled = child->enabled;
                converted.checked = child->checked;
                converted.icon = child->icon;
                break;
            case MenuModelNode::Kind::Predefined:
                if (child->predefined == PredefinedItem::Separator) {
                    converted.separator = true;
                } else {
                    converted.id = std::string(kTrayPredefinedPrefix) +
                                   std::to_string(static_cast<int>(child->predefined));
                    converted.label = plain_label(predefined_label(child->predefined));
                }
                break;
        }
        out.push_back(std::move(converted));
    }
}

}  // namespace

// ---- node store -----------------------------------------------------------------------------

MenuHandle MenuStore::add(MenuModelNode node) {
    const MenuHandle handle = next++;
    nodes.emplace(handle, std::make_shared<MenuModelNode>(std::move(node)));
    return handle;
}

std::shared_ptr<MenuModelNode> MenuStore::find(MenuHandle handle) const {
    auto it = nodes.find(handle);
    return it == nodes.end() ? nullptr : it->second;
}

Status MenuStore::append(MenuHandle parent, MenuHandle child) {
    auto p = find(parent);
    auto c = find(child);
    if (!p) return make_error("no menu with handle " + std::to_string(parent));
    if (!c) return make_error("no menu item with handle " + std::to_string(child));
    if (p->kind != MenuModelNode::Kind::Menu && p->kind != MenuModelNode::Kind::Submenu)
        return make_error("only menus and submenus hold items");
    if (c->kind == MenuModelNode::Kind::Menu)
        return make_error("a menu cannot be appended to a menu");
    if (c == p || contains(*c, p.get())) return make_error("a submenu cannot contain itself");
    p->children.push_back(std::move(c));
    return {};
}

std::string_view predefined_label(PredefinedItem kind) {
    switch (kind) {
        case PredefinedItem::Separator:
            return "";
        case PredefinedItem::Undo:
            return "Undo";
        case PredefinedItem::Redo:
            return "Redo";
        case PredefinedItem::Cut:
            return "Cu&t";
        case PredefinedItem::Copy:
            return "&Copy";
        case PredefinedItem::Paste:
            return "&Paste";
        case PredefinedItem::SelectAll:
            return "Select &All";
        case PredefinedItem::Minimize:
            return "&Minimize";
        case PredefinedItem::Quit:
            return "&Exit";
    }
    return "";
}

std::vector<desktop::TrayMenuItem> tray_menu(const MenuModelNode& menu) {
    std::vector<desktop::TrayMenuItem> out;
    add_tray_nodes(menu, out);
    return out;
}

std::optional<PredefinedItem> predefined_from_tray_id(std::string_view id) {
    if (!id.starts_with(kTrayPredefinedPrefix)) return std::nullopt;
    id.remove_prefix(kTrayPredefinedPrefix.size());
    for (int kind = 0; kind <= static_cast<int>(PredefinedItem::Quit); ++kind)
        if (id == std::to_string(kind)) return static_cast<PredefinedItem>(kind);
    return std::nullopt;
}

}  // namespace corvala::gtk
