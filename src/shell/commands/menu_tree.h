// Walks over the page menus of the resource table: what a menu holds, how deep it goes, what
// only it holds. An item may stand in several menus and several times in one; the walks
// visit each record once (or once per depth) however often it is shared, since following
// every path would multiply the work level by level. No backend here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/commands/resources.h"

namespace corvala::commands {

// Menus nest at most this deep.
inline constexpr int kMaxMenuDepth = 16;

// The menu record `rid`, or nullptr when it is gone or not a menu record.
const MenuRecord* menu_record(const ResourceTable& t, ResourceId rid);

// Whether records of this kind hold items (menus and submenus).
bool holds_items(ItemKind kind);

// Whether `wanted` is `root` or somewhere below it.
bool menu_contains(const ResourceTable& t, ResourceId root, ResourceId wanted);

// How many levels lie below `rid` (0 for an item), counted up to just beyond kMaxMenuDepth.
int menu_depth(const ResourceTable& t, ResourceId rid);

// The items below the menu or submenu `root` that only it holds: those that no menu outside
// its tree holds, directly or through an item kept for that reason.
std::vector<ResourceId> items_only_under(const ResourceTable& t, ResourceId root);

// The first item below `menu` with the page's identifier `id`.
std::optional<ResourceId> find_by_id(const ResourceTable& t, const MenuRecord& menu,
                                     const std::string& id);

}  // namespace corvala::commands
