/*
 * Depth-first and worklist searches over menu records that refer to each other by id in one
 * resource table. The public functions set up the visited set or map and hand it to recursive
 * helpers, which share it down the whole walk so that shared records and cycles end. Lookups go
 * through `menu_record`, so an id without a menu record is treated as having nothing below it.
 */
#include "shell/commands/menu_tree.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvala::commands {

namespace {

bool menu_contains(const ResourceTable& t, ResourceId root, ResourceId wanted,
                   std::set<ResourceId>& seen, int depth) {
    if (root == wanted) return true;
    const MenuRecord* menu = menu_record(t, root);
    // The root is depth 0, so records at depth 16 are still opened; their children are compared
    // with `wanted` but not opened.
    if (!menu || depth > kMaxMenuDepth || !seen.insert(root).second) return false;
    for (ResourceId child : menu->items)
        if (menu_contains(t, child, wanted, seen, depth + 1)) return true;
    return false;
}

int menu_depth(const ResourceTable& t, ResourceId rid, std::map<ResourceId, int>& deepest_visit,
               int depth) {
    const MenuRecord* menu = menu_record(t, rid);
    // A menu that holds itself is walked again at each greater depth until this stops it at 17,
    // one beyond the limit.
    if (!menu || depth > kMaxMenuDepth) return depth;
    // A record already walked from as deep or deeper adds nothing new.
    auto [visit, first] = deepest_visit.try_emplace(rid, depth);
    if (!first) {
        // Returning the bare depth loses nothing: the earlier visit already fed its deeper levels
        // into a caller's maximum. A record met at depth 1 and then at 3 is walked twice; a later
        // meeting at 2 is not.
        if (visit->second >= depth) return depth;
        visit->second = depth;
    }
    int deepest = depth;
    for (ResourceId child : menu->items)
        deepest = std::max(deepest, menu_depth(t, child, deepest_visit, depth + 1));
    return deepest;
}

// A record searched once is not searched again.
std::optional<ResourceId> find_by_id(const ResourceTable& t, const MenuRecord& menu,
                                     const std::string& id, std::set<ResourceId>& searched,
                                     int depth) {
    if (depth > kMaxMenuDepth) return std::nullopt;
    for (ResourceId child : menu.items) {
        const MenuRecord* item = menu_record(t, child);
        if (!item) continue;
        // The whole tree below an item is searched before its next sibling, so a nested match in
        // the first submenu wins over a later direct child.
        if (item->id == id) return child;
        if (!searched.insert(child).second) continue;
        if (auto below = find_by_id(t, *item, id, searched, depth + 1)) return below;
    }
    return std::nullopt;
}

}  // namespace

const MenuRecord* menu_record(const ResourceTable& t, ResourceId rid) {
    auto it = t.entries.find(rid);
    if (it == t.entries.end()) return nullptr;
    // The pointer leads into the table, so it must not outlive the entry.
    return std::get_if<MenuRecord>(&it->second.value);
}

bool holds_items(ItemKind kind) {
    return kind == ItemKind::Menu || kind == ItemKind::Submenu;
}

bool menu_contains(const ResourceTable& t, ResourceId root, ResourceId wanted) {
    std::set<ResourceId> seen;
    return menu_contains(t, root, wanted, seen, 0);
}

int menu_depth(const ResourceTable& t, ResourceId rid) {
    std::map<ResourceId, int> deepest_visit;
    return menu_depth(t, rid, deepest_visit, 0);
}

// Collects what lies below the root, marks what outside menus hold, spreads that mark downwards
// and returns the rest in id order. If the root holds A and B, A holds C and another menu holds A,
// then A and C are kept and only B is returned.
std::vector<ResourceId> items_only_under(const ResourceTable& t, ResourceId root) {
    std::set<ResourceId> below;
    std::vector<ResourceId> todo{root};
    while (!todo.empty()) {
        const MenuRecord* menu = menu_record(t, todo.back());
        todo.pop_back();
        if (!menu) continue;
        for (ResourceId child : menu->items)
            if (child != root && menu_record(t, child) && below.insert(child).second)
                todo.push_back(child);
    }
    for (const auto& [rid, entry] : t.entries) {
        if (rid == root || below.count(rid)) continue;
        if (const auto* menu = std::get_if<MenuRecord>(&entry.value))
            for (ResourceId child : menu->items)
                if (below.count(child)) todo.push_back(child);
    }
    std::set<ResourceId> kept;
    while (!todo.empty()) {
        const ResourceId rid = todo.back();
        todo.pop_back();
        if (!kept.insert(rid).second) continue;
        if (const MenuRecord* menu = menu_record(t, rid))
            for (ResourceId child : menu->items)
                if (below.count(child)) todo.push_back(child);
    }
    std::vector<ResourceId> only;
    for (ResourceId rid : below)
        if (!kept.count(rid)) only.push_back(rid);
    return only;
}

std::optional<ResourceId> find_by_id(const ResourceTable& t, const MenuRecord& menu,
                                     const std::string& id) {
    std::set<ResourceId> searched;
    return find_by_id(t, menu, id, searched, 0);
}

}  // namespace corvala::commands
