// The walks over page menus, on tables made by hand: no application, no backend.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/commands/menu_tree.h"

namespace corvala::commands {
namespace {

// A table of menu records: each entry is {rid, kind, page id, items}.
struct Row {
    ResourceId rid;
    ItemKind kind;
    std::string id;
    // An item may name a rid that has no row of its own. That is how a table gets a dangling
    // reference, such as 7 in submenu 5.
    std::vector<ResourceId> items;
};

// Every record is given the same page, so ownership plays no part in the results; only kinds, ids
// and item lists differ.
ResourceTable table_of(const std::vector<Row>& rows) {
    ResourceTable t;
    for (const Row& row : rows) {
        MenuRecord record;
        record.kind = row.kind;
        record.id = row.id;
        record.items = row.items;
        t.entries.emplace(row.rid, Resource{PageRef{"main", 1}, record});
    }
    return t;
}

using K = ItemKind;

// Menu 1 holds submenu 2 and item 3; submenu 2 holds item 4 and submenu 5, which holds
// item 3 again; menu 6 holds submenu 5 as well. Item 9 stands in no menu; 7 is missing.
const std::vector<Row> kShared = {
    {1, K::Menu, "root", {2, 3}},  {2, K::Submenu, "edit", {4, 5}}, {3, K::MenuItem, "quit", {}},
    {4, K::Check, "bold", {}},     {5, K::Submenu, "more", {3, 7}}, {6, K::Menu, "other", {5}},
    {9, K::MenuItem, "alone", {}},
};

TEST(MenuTree, Contains) {
    const ResourceTable t = table_of(kShared);
    struct Case {
        ResourceId root, wanted;
        bool contains;
    };
    // A root contains itself, even when it has no entry at all ({7, 7}). The walk goes down and
    // not up: {6, 3} is found through submenu 5, while {2, 1} fails although 1 holds 2.
    for (const Case& c : std::vector<Case>{{1, 1, true},
                                           {1, 2, true},
                                           {1, 4, true},
                                           {1, 3, true},
                                           {6, 3, true},
                                           {6, 4, false},
                                           {2, 1, false},
                                           {1, 9, false},
                                           {3, 1, false},
                                           {7, 7, true}})
        EXPECT_EQ(menu_contains(t, c.root, c.wanted), c.contains) << c.root << " " << c.wanted;
}

TEST(MenuTree, DepthCountsLevelsBelowAndStopsJustBeyondTheLimit) {
    const ResourceTable t = table_of(kShared);
    // An item without children has depth 0. Going up the shared table: 5 holds 3, so 1; 2 holds 5,
    // so 2; 1 holds 2, so 3. The missing 7 counts as 0.
    EXPECT_EQ(menu_depth(t, 3), 0);
    EXPECT_EQ(menu_depth(t, 5), 1);
    EXPECT_EQ(menu_depth(t, 2), 2);
    EXPECT_EQ(menu_depth(t, 1), 3);
    EXPECT_EQ(menu_depth(t, 7), 0);

    std::vector<Row> chain;
    // Each submenu holds the next one, and the last names 41, which is missing. The chain must
    // stay longer than kMaxMenuDepth, or the check below would measure the chain and not the
    // limit.
    for (ResourceId rid = 1; rid <= 40; ++rid)
        chain.push_back({rid, K::Submenu, "", {rid + 1}});
    EXPECT_EQ(menu_depth(table_of(chain), 1), kMaxMenuDepth + 1);
}

TEST(MenuTree, AWalkEndsOnACycle) {
    const ResourceTable t = table_of({{1, K::Submenu, "a", {2}}, {2, K::Submenu, "b", {1}}});
    // Item 3 is not in the cycle, so the walk can't stop early on a match and has to notice that
    // it has run out of new entries.
    EXPECT_FALSE(menu_contains(t, 1, 3));
    EXPECT_EQ(find_by_id(t, *menu_record(t, 1), "none"), std::nullopt);
    // A cycle has no true depth. It comes out above the limit, so one comparison with
    // kMaxMenuDepth catches cycles as well as menus nested too deep.
    EXPECT_GT(menu_depth(t, 1), kMaxMenuDepth);
}

TEST(MenuTree, ItemsOnlyUnderLeaveWhatAnotherMenuHolds) {
    struct Case {
        ResourceId root;
        std::vector<ResourceId> only;
    };
    // Submenu 5 and item 3 below it stay with menu 6 (and 3 with menu 1); item 4 goes.
    for (const Case& c : std::vector<Case>{{1, {2, 4}}, {2, {4}}, {5, {}}, {6, {}}, {3, {}}}) {
        SCOPED_TRACE(c.root);
        // The comparison is exact: the result leaves out the root itself and comes in ascending
        // order.
        EXPECT_EQ(items_only_under(table_of(kShared), c.root), c.only);
    }
    // Without menu 6, closing menu 1 takes everything below it.
    std::vector<Row> alone(kShared.begin(), kShared.end());
    std::erase_if(alone, [](const Row& row) { return row.rid == 6; });
    // Item 3 is held by both 1 and 5, but 5 goes too, so neither holder keeps it.
    EXPECT_EQ(items_only_under(table_of(alone), 1), (std::vector<ResourceId>{2, 3, 4, 5}));
}

TEST(MenuTree, FindByIdSearchesDepthFirstInItemOrder) {
    const ResourceTable t = table_of(kShared);
    const MenuRecord& root = *menu_record(t, 1);
    struct Case {
        std::string id;
        std::optional<ResourceId> found;
    };
    // The search covers what lies below the record: "root" is the starting record's own id, and
    // "alone" is in the table but under no menu.
    for (const Case& c : std::vector<Case>{{"edit", 2},
                                           {"bold", 4},
                                           {"more", 5},
                                           {"quit", 3},
                                           {"root", std::nullopt},
                                           {"alone", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(find_by_id(t, root, c.id), c.found) << c.id;
}

TEST(MenuTree, RecordsAndKinds) {
    ResourceTable t = table_of(kShared);
    // Rid 8 is free in the shared table. It exists but is no menu, so a null record below can mean
    // a missing entry (7) or one of another kind (8).
    t.entries.emplace(8, Resource{PageRef{"main", 1}, Image{1, 1, {0, 0, 0, 0}}});
    EXPECT_NE(menu_record(t, 1), nullptr);
    EXPECT_EQ(menu_record(t, 7), nullptr);
    EXPECT_EQ(menu_record(t, 8), nullptr);
    for (ItemKind kind : {K::Menu, K::Submenu})
        EXPECT_TRUE(holds_items(kind));
    for (ItemKind kind : {K::MenuItem, K::Predefined, K::Check, K::Icon})
        EXPECT_FALSE(holds_items(kind));
}

}  // namespace
}  // namespace corvala::commands
