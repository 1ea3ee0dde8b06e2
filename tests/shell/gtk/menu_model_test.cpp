#include "shell/gtk/menu_model.h"

#include <gtest/gtest.h>

namespace corvala::gtk {
namespace {

MenuModelNode item(std::string id, std::string label) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Item;
    node.id = std::move(id);
    node.label = std::move(label);
    return node;
}

MenuModelNode submenu(std::string title) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Submenu;
    node.label = std::move(title);
    return node;
}

MenuModelNode predefined(PredefinedItem kind) {
    MenuModelNode node;
    node.kind = MenuModelNode::Kind::Predefined;
    node.predefined = kind;
    return node;
}

TEST(MenuStore, ChildrenOutliveTheirReleasedHandles) {
    MenuStore store;
    const auto menu = store.add(MenuModelNode{});
    const auto sub = store.add(submenu("View"));
    const auto reload = store.add(item("m10", "Reload"));
    ASSERT_TRUE(store.append(sub, reload).ok());
    ASSERT_TRUE(store.append(menu, sub).ok());
    store.release(reload);
    store.release(sub);
    EXPECT_EQ(store.find(reload), nullptr);
    auto root = store.find(menu);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children.size(), 1u);
    ASSERT_EQ(root->children[0]->children.size(), 1u);
    EXPECT_EQ(root->children[0]->children[0]->id, "m10");
}

TEST(MenuStore, RefusesWhatCannotBeAMenuTree) {
    MenuStore store;
    const auto menu = store.add(MenuModelNode{});
    const auto other_menu = store.add(MenuModelNode{});
    const auto outer = store.add(submenu("Outer"));
    const auto inner = store.add(submenu("Inner"));
    const auto leaf = store.add(item("m0", "About"));
    ASSERT_TRUE(store.append(outer, inner).ok());
    EXPECT_FALSE(store.append(inner, outer).ok());      // a cycle
    EXPECT_FALSE(store.append(inner, inner).ok());      // itself
    EXPECT_FALSE(store.append(menu, other_menu).ok());  // a menu inside a menu
    EXPECT_FALSE(store.append(leaf, inner).ok());       // an item holds nothing
    EXPECT_FALSE(store.append(menu, 999).ok());         // unknown handle
    EXPECT_FALSE(store.append(999, leaf).ok());
    EXPECT_TRUE(store.append(menu, leaf).ok());
}

TEST(PredefinedLabel, DefaultLabelsWithAccessKeys) {
    EXPECT_EQ(predefined_label(PredefinedItem::Cut), "Cu&t");
    EXPECT_EQ(predefined_label(PredefinedItem::Copy), "&Copy");
    EXPECT_EQ(predefined_label(PredefinedItem::Paste), "&Paste");
    EXPECT_EQ(predefined_label(PredefinedItem::SelectAll), "Select &All");
    EXPECT_EQ(predefined_label(PredefinedItem::Minimize), "&Minimize");
    EXPECT_EQ(predefined_label(PredefinedItem::Quit), "&Exit");
    EXPECT_EQ(predefined_label(PredefinedItem::Undo), "Undo");
    EXPECT_EQ(predefined_label(PredefinedItem::Redo), "Redo");
}

TEST(TrayMenu, ItemsSeparatorsAndStandardItemsWithReservedIds) {
    MenuStore store;
    const auto menu = store.add(MenuModelNode{});
    const auto open = store.add(item("tray-open", "Open Corvala"));
    const auto sep = store.add(predefined(PredefinedItem::Separator));
    const auto quit = store.add(predefined(PredefinedItem::Quit));
    const auto sub = store.add(submenu("&More"));
    const auto inner = store.add(item("x", "Profile & Dashboard"));
    ASSERT_TRUE(store.append(sub, inner).ok());
    for (auto child : {open, sep, quit, sub})
        ASSERT_TRUE(store.append(menu, child).ok());

    const auto tray = tray_menu(*store.find(menu));
    ASSERT_EQ(tray.size(), 4u);
    EXPECT_EQ(tray[0].id, "tray-open");
    EXPECT_EQ(tray[0].label, "Open Corvala");
    EXPECT_TRUE(tray[1].separator);
    EXPECT_EQ(tray[2].label, "Exit");
    EXPECT_EQ(predefined_from_tray_id(tray[2].id), PredefinedItem::Quit);
    EXPECT_EQ(tray[3].label, "More");
    ASSERT_EQ(tray[3].children.size(), 1u);
    EXPECT_EQ(tray[3].children[0].label, "Profile & Dashboard");
    EXPECT_FALSE(predefined_from_tray_id("tray-open").has_value());
    EXPECT_FALSE(predefined_from_tray_id("corvala-predefined:99").has_value());
}

TEST(TrayMenu, CheckMarksAndIconsAreCarriedOver) {
    MenuStore store;
    const auto menu = store.add(MenuModelNode{});
    MenuModelNode loop = item("loop", "&Loop");
    loop.checked = false;
    MenuModelNode render = item("render", "Render");
    render.icon = Image{1, 1, {1, 2, 3, 4}};
    const auto sub = store.add(submenu("Options"));
    for (auto child : {store.add(std::move(loop)), store.add(item("plain", "Plain"))})
        ASSERT_TRUE(store.append(sub, child).ok());
    ASSERT_TRUE(store.append(menu, sub).ok());
    ASSERT_TRUE(store.append(menu, store.add(std::move(render))).ok());

    const auto tray = tray_menu(*store.find(menu));
    ASSERT_EQ(tray.size(), 2u);
    ASSERT_EQ(tray[0].children.size(), 2u);
    EXPECT_EQ(tray[0].checked, std::nullopt);  // a submenu has no mark
    EXPECT_EQ(tray[0].children[0].label, "Loop");
    EXPECT_EQ(tray[0].children[0].checked, std::optional<bool>(false));
    EXPECT_EQ(tray[0].children[1].checked, std::nullopt);
    EXPECT_FALSE(tray[0].children[1].icon.has_value());
    ASSERT_TRUE(tray[1].icon.has_value());
    EXPECT_EQ(tray[1].icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(tray[1].checked, std::nullopt);
}

}  // namespace
}  // namespace corvala::gtk
