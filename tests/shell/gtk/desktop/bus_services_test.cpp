// The session-bus services against fake peers on a private bus.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace desktop_test {
namespace {

namespace desktop = corvala::gtk::desktop;
using corvala::Image;
using corvala::TrayIconDesc;
using desktop::TrayMenuItem;

// The name a panel holds on the session bus. Tests let FakePeers own or release it to play a panel
// that starts, goes away or comes back; a creation made while nobody owns it ends with an error
// outcome.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The order fixes the dbusmenu ids the tests use. Entries are numbered from 1 as they stand and
// the separator takes a number too: tray-open is 1, the separator 4, tray-quit 5. An entry added
// in the middle shifts the later ids in the GetLayout, Event and EventGroup expectations.
std::vector<TrayMenuItem> tray_menu() {
    return {
        {"tray-open", "Open Corvala", true, false, {}},
        {"tray-new", "New Project", true, false, {}},
        {"tray-studio", "Studio", true, false, {}},
        {"", "", true, true, {}},
        {"tray-quit", "Quit Corvala", true, false, {}},
    };
}

// A 32 × 32 icon whose first pixel is RGBA 11 22 33 44 and whose last is 0xA0 B0 C0 D0.
Image tray_icon() {
    // All bytes start at zero, so the two marked pixels stand out. The size is 32 * 32 * 4 = 4096
    // bytes, the byte count the IconPixmap check expects; a buffer of another length makes
    // tray_create refuse the icon.
    Image image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
    const std::uint8_t first[] = {0x11, 0x22, 0x33, 0x44}, last[] = {0xA0, 0xB0, 0xC0, 0xD0};
    std::copy(first, first + 4, image.rgba.begin());
    // The last pixel fills bytes 4092 to 4095, the range the property test reads back. Marking
    // both ends shows that the channel reordering runs over the whole buffer and not just its
    // start.
    std::copy(last, last + 4, image.rgba.end() - 4);
    return image;
}

// The description most tray tests start from. Its title is left unset, yet the Title property is
// expected to read 'Corvala'. Tests that need a second icon copy it and change the id, because a
// creation under the same id replaces the existing icon.
TrayIconDesc tray_desc() {
    TrayIconDesc desc;
    desc.id = "main-tray";
    desc.icon = tray_icon();
    desc.tooltip = "Corvala";
    desc.show_menu_on_left_click = false;  // as the client's own tray
    return desc;
}

// Prints a variant so that whole replies can be compared as one string. The argument is read and
// not released, so it must be non-null and stays with the caller.
std::string text(GVariant* v) {
    // FALSE leaves out type annotations at the top level, but GLib still annotates inside a nested
    // variant. That is why an empty child list prints as [] directly in a reply and as @av []
    // inside the <...> of a menu item; expected strings must follow the same rule.
    gchar* s = g_variant_print(v, FALSE);
    std::string out = s;
    g_free(s);
    return out;
}

// Creates an icon and waits for the desktop's answer, the creation's outcome.
corvala::Status create_tray(const TrayIconDesc& desc, std::vector<TrayMenuItem> menu) {
    // The callback owns a share of the outcome, not a reference to a local. If the wait below
    // gives up first, this function returns while the registration may still be pending, and a
    // late answer then writes to memory that is still alive.
    auto outcome = std::make_shared<std::optional<corvala::Status>>();
    corvala::Status created = desktop::tray_create(
        desc, std::move(menu), [outcome](corvala::Status s) { *outcome = std::move(s); });
    // A description refused on the spot, such as one with mismatched icon data, is returned as it
    // is; waiting for an outcome makes sense just for a creation that was accepted.
    if (!created) return created;
    // The limit must stay above the 2 s after which a silent watcher is reported. With 8000 ms the
    // service's own time-out message arrives as the outcome, and the text below is left for the
    // case that the callback does not run at all.
    if (!wait_until([&] { return outcome->has_value(); }, 8000))
        return corvala::make_error("no answer from the desktop");
    return **outcome;
}

// Gives each test a registered main-tray icon and the bus name it registered under. The fixture
// has no TearDown that removes the icon; the next creation under the same id replaces it. Tests
// that need no watcher, a slow one or another menu use plain TEST and create their own icon.
class TrayTest : public ::testing::Test {
  protected:
    // The order matters: the recorder is emptied, then the watcher name is owned, then the icon is
    // created. Creating first would yield the missing-watcher error and stop the test at the
    // assertion.
    void SetUp() override {
        // The recorder is shared by all tests in the process, so events left by an earlier test
        // would be counted in this one.
        recorder() = {};
        peers.own(kWatcher);
        corvala::Status created = create_tray(tray_desc(), tray_menu());
        ASSERT_TRUE(created) << created.error().description();
        auto registered = peers.calls("RegisterStatusNotifierItem");
        // Exactly one registration is the baseline for later counts: the test of a returning
        // watcher waits for a total of 2.
        ASSERT_EQ(registered.size(), 1u);
        // The "(s)" format allocates a new string, hence the copy into item and the g_free after
        // it. The "(&s)" format used further down borrows from the tuple instead and must not be
        // freed.
        g_variant_get(registered[0].params.get(), "(s)", &item_name_raw);
        item = item_name_raw;
        g_free(item_name_raw);
    }
    // Sends one dbusmenu call to the fixture's icon at the path its Menu property names. The
    // optional type is the reply signature the test expects; calls that are meant to fail leave it
    // out and look at the error.
    Reply menu(const char* method, GVariant* params, const char* type = nullptr) {
        return call(item, "/MenuBar", "com.canonical.dbusmenu", method, params, type);
    }
    FakePeers peers;
    gchar* item_name_raw = nullptr;
    std::string item;
};

// Reads the exported properties back over the bus, as a panel would, so both the values and their
// D-Bus types are checked.
TEST_F(TrayTest, RegistersItsOwnNameAndExportsTheItemProperties) {
    // The process id and a further part after the dash make up the name. The last part is not
    // compared, because it has to differ between icons of one process.
    EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"))
        << item;
    const std::string sni = "org.kde.StatusNotifierItem";
    struct Case {
        const char* name;
        const char* printed;
    } cases[] = {
        {"Id", "'main-tray'"},  {"Title", "'Corvala'"}, {"Category", "'ApplicationStatus'"},
        {"Status", "'Active'"}, {"IconName", "''"},     {"ItemIsMenu", "false"},
        {"Menu", "'/MenuBar'"},
    };
    for (const Case& c : cases) {
        GVariantPtr v = get_property(item, "/StatusNotifierItem", sni, c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(text(v.get()), c.printed) << c.name;
    }
    // Unannotated printing shows a string and an object path alike as '/MenuBar', so the
    // comparison above cannot tell them apart. The type needs its own check.
    GVariantPtr menu_path = get_property(item, "/StatusNotifierItem", sni, "Menu");
    ASSERT_TRUE(menu_path);
    EXPECT_TRUE(g_variant_is_of_type(menu_path.get(), G_VARIANT_TYPE_OBJECT_PATH));

    GVariantPtr tooltip = get_property(item, "/StatusNotifierItem", sni, "ToolTip");
    ASSERT_TRUE(tooltip);
    // The type is asserted before the child is read, since extracting with a format that does not
    // fit is a programming error in GLib. Child 2 is the title; the neighbours are the icon name,
    // the pixmaps and the longer text, which print as '', [] and '' for this icon.
    ASSERT_TRUE(g_variant_is_of_type(tooltip.get(), G_VARIANT_TYPE("(sa(iiay)ss)")));
    const gchar* title = nullptr;
    g_variant_get_child(tooltip.get(), 2, "&s", &title);
    EXPECT_STREQ(title, "Corvala");

    GVariantPtr pixmaps = get_property(item, "/StatusNotifierItem", sni, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_TRUE(g_variant_is_of_type(pixmaps.get(), G_VARIANT_TYPE("a(iiay)")));
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    // Each entry is a tuple of width, height and bytes. The child is a new reference, so
    // take_variant puts it under an owner that releases it.
    GVariantPtr pixmap = take_variant(g_variant_get_child_value(pixmaps.get(), 0));
    gint32 width = 0, height = 0;
    g_variant_get_child(pixmap.get(), 0, "i", &width);
    g_variant_get_child(pixmap.get(), 1, "i", &height);
    GVariantPtr bytes = take_variant(g_variant_get_child_value(pixmap.get(), 2));
    gsize n = 0;
    // The returned pointer points into bytes and lives as long as that variant, which is why bytes
    // is a named variable and not a temporary. The last argument is the element size, so n counts
    // single bytes.
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    // Must be fatal: the comparisons below read up to data + 4096 and would run past a shorter
    // array.
    ASSERT_EQ(n, 4096u);
    // ARGB32 in network byte order: alpha first, then red, green, blue.
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4),
              (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
    // The last pixel went in as A0 B0 C0 D0 in RGBA order, so with alpha moved to the front it
    // reads D0 A0 B0 C0.
    EXPECT_EQ(std::vector<std::uint8_t>(data + 4092, data + 4096),
              (std::vector<std::uint8_t>{0xD0, 0xA0, 0xB0, 0xC0}));

    GVariantPtr version = get_property(item, "/MenuBar", "com.canonical.dbusmenu", "Version");
    ASSERT_TRUE(version);
    EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);
}

// Reads the menu through each of the dbusmenu query methods, then sends calls that must be
// refused, and ends by checking that none of it was taken for a click.
TEST_F(TrayTest, GetLayoutListsTheMenuWithIdsLabelsAndTheSeparator) {
    // "^as" takes a null-terminated array of C strings, so this one is an empty list, which asks
    // for all properties. In "(ii^as)" the first number is the item to start from, 0 being the
    // root, and the second the depth, -1 being the whole tree.
    const char* no_names[] = {nullptr};
    Reply r = menu("GetLayout", g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))");
    ASSERT_TRUE(r.value) << r.error;
    // The leading 1 is the layout revision, which goes up with each new menu. The separator
    // carries a type and no label or enabled key, unlike the other four items.
    EXPECT_EQ(text(r.value.get()),
              "(1, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'label': <'Open Corvala'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(2, {'label': <'New Project'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(3, {'label': <'Studio'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(4, {'type': <'separator'>, 'visible': <true>}, @av [])>, "
              "<(5, {'label': <'Quit Corvala'>, 'enabled': <true>, 'visible': <true>}, @av [])>"
              "]))");

    // Depth 0 gives the node alone; a name list keeps only the named properties.
    const char* label_only[] = {"label", nullptr};
    r = menu("GetLayout", g_variant_new("(ii^as)", 0, 0, no_names), "(u(ia{sv}av))");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "(1, (0, {'children-display': <'submenu'>}, []))");
    // Starting from item 5 returns that item as the top node. The name list drops enabled and
    // visible, which the unfiltered answer above contains.
    r = menu("GetLayout", g_variant_new("(ii^as)", 5, -1, label_only), "(u(ia{sv}av))");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "(1, (5, {'label': <'Quit Corvala'>}, []))");

    // An unknown id is not an error here: 99 is left out of the answer. Item 4 exists but a
    // separator has no label, so it comes back with an empty dictionary.
    r = menu("GetGroupProperties",
             g_variant_new("(@ai^as)", g_variant_new_parsed("[2, 4, 99]"), label_only),
             "(a(ia{sv}))");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "([(2, {'label': <'New Project'>}), (4, {})],)");

    r = menu("GetProperty", g_variant_new("(is)", 3, "label"), "(v)");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "(<'Studio'>,)");

    // Unknown items and malformed calls are refused; the menu keeps working.
    EXPECT_FALSE(menu("GetLayout", g_variant_new("(ii^as)", 42, -1, no_names)).error.empty());
    EXPECT_FALSE(menu("GetProperty", g_variant_new("(is)", 3, "nonsense")).error.empty());
    EXPECT_FALSE(menu("GetLayout", g_variant_new("(s)", "x")).error.empty());
    // The signature is wrong for Event, which takes id, event name, data and timestamp as
    // "(isvu)". The call has to fail before it is read as a click, and the empty menu_events at
    // the end confirms that.
    EXPECT_FALSE(menu("Event", g_variant_new("(iiiu)", 1, 2, 3, 4u)).error.empty());
    // A valid call after the refused ones shows that the object still answers. The false in the
    // reply says that the menu needs no update before it is shown.
    r = menu("AboutToShow", g_variant_new("(i)", 0), "(b)");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "(false,)");
    EXPECT_TRUE(recorder().menu_events.empty());
}

// Separates two results of an event: whether the call is accepted and whether the application
// hears of it. The separator, the root and a hover are accepted in silence, while an id that is
// not in the menu is an error.
TEST_F(TrayTest, ClickedEventsReportTheItemIdentifier) {
    struct Case {
        gint32 id;
        const char* event;
        bool accepted;
        std::vector<std::string> reported;
    } cases[] = {
        {1, "clicked", true, {"tray-open"}},
        {5, "clicked", true, {"tray-quit"}},
        {3, "clicked", true, {"tray-studio"}},
        {4, "clicked", true, {}},  // the separator
        {2, "hovered", true, {}},
        {0, "clicked", true, {}},  // the root
        {99, "clicked", false, {}},
        {-1, "clicked", false, {}},
    };
    for (const Case& c : cases) {
        // Events pile up in the recorder, so it is emptied per case; otherwise case 2 would see
        // tray-open as well as tray-quit.
        recorder().menu_events.clear();
        Reply r = menu("Event", g_variant_new("(isvu)", c.id, c.event, g_variant_new_int32(0), 0u));
        EXPECT_EQ(r.error.empty(), c.accepted) << c.id << " " << r.error;
        EXPECT_EQ(recorder().menu_events, c.reported) << c.id << " " << c.event;
    }

    recorder().menu_events.clear();
    // One bad id must not lose the others. 77 comes back in the list of ids not found, while 2 and
    // 3 are still reported in the order sent. The third entry has a string as its data and another
    // timestamp, and neither affects the result.
    Reply r = menu("EventGroup",
                   g_variant_new_parsed("([(2, 'clicked', <0>, uint32 0), (77, 'clicked', <0>, "
                                        "uint32 0), (3, 'clicked', <''>, uint32 5)],)"),
                   "(ai)");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()), "([77],)");
    EXPECT_EQ(recorder().menu_events, (std::vector<std::string>{"tray-new", "tray-studio"}));
}

// Checks which calls from the panel become tray events. Activate and SecondaryActivate give one
// each, as the left and middle button; ContextMenu and Scroll are answered without one.
TEST_F(TrayTest, ActivateIsALeftClickReleasedAndTheOthersAreNot) {
    const std::string sni = "org.kde.StatusNotifierItem";
    ASSERT_TRUE(
        call(item, "/StatusNotifierItem", sni, "Activate", g_variant_new("(ii)", 10, 20)).value);
    ASSERT_EQ(recorder().tray_events.size(), 1u);
    // A reference into the recorder's vector, so the checks on it stand before the next click.
    // Another event may make the vector grow and leave the reference dangling.
    const corvala::TrayEvent& left = recorder().tray_events[0];
    EXPECT_EQ(left.kind, corvala::TrayEvent::Kind::Click);
    EXPECT_EQ(left.button, corvala::MouseButton::Left);
    EXPECT_EQ(left.state, corvala::ButtonState::Up);
    EXPECT_EQ(left.id, "main-tray");

    ASSERT_TRUE(
        call(item, "/StatusNotifierItem", sni, "SecondaryActivate", g_variant_new("(ii)", 0, 0))
            .value);
    ASSERT_EQ(recorder().tray_events.size(), 2u);
    EXPECT_EQ(recorder().tray_events[1].button, corvala::MouseButton::Middle);

    ASSERT_TRUE(
        call(item, "/StatusNotifierItem", sni, "ContextMenu", g_variant_new("(ii)", 0, 0)).value);
    ASSERT_TRUE(
        call(item, "/StatusNotifierItem", sni, "Scroll", g_variant_new("(is)", 3, "vertical"))
            .value);
    EXPECT_FALSE(call(item, "/StatusNotifierItem", sni, "Activate", g_variant_new("(s)", "x"))
                     .error.empty());
    // Still 2 after ContextMenu, Scroll and the malformed Activate: the first two succeed silently
    // and the last is refused without counting as a click.
    EXPECT_EQ(recorder().tray_events.size(), 2u);
}

// A Wayland host hands the item its activation token just before Activate: the token reaches
// the application first, so the window the click shows is presented with it.
TEST_F(TrayTest, TheHostsActivationTokenComesBeforeTheClick) {
    const std::string sni = "org.kde.StatusNotifierItem";
    ASSERT_TRUE(call(item, "/StatusNotifierItem", sni, "ProvideXdgActivationToken",
                     g_variant_new("(s)", "kwin-token-1"))
                    .value);
    ASSERT_TRUE(
        call(item, "/StatusNotifierItem", sni, "Activate", g_variant_new("(ii)", 5, 5)).value);
    // An empty token is none.
    ASSERT_TRUE(call(item, "/StatusNotifierItem", sni, "ProvideXdgActivationToken",
                     g_variant_new("(s)", ""))
                    .value);
    // The recorder's order list mixes tokens and clicks as they arrive, which separate lists could
    // not show. Exactly two entries also prove that the empty token added nothing.
    EXPECT_EQ(recorder().order, (std::vector<std::string>{"token |kwin-token-1", "click"}));
}

// The application's own picture goes with its theme name and every shipped size; another
// picture set later goes alone, without the name, and the own one brings them back.
TEST_F(TrayTest, TheApplicationsOwnIconComesInEverySizeWithItsThemeName) {
    const std::string sni = "org.kde.StatusNotifierItem";
    // Builds an opaque square whose first red byte serves as a label, so that the lists below show
    // which picture went out and not just its size. Widening side to size_t first keeps the
    // product from being computed in 32 bits.
    auto square = [](std::uint32_t side, std::uint8_t red) {
        Image image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 0xFF)};
        image.rgba[0] = red;
        return image;
    };
    // Turns IconPixmap into short strings. For square(16, 1) this is 16 * 16 * 4 = 1024 bytes with
    // red 1, hence "16x16 1024 1". A property that cannot be read gives an empty list and not a
    // crash.
    auto sizes = [&] {
        GVariantPtr list = get_property(item, "/StatusNotifierItem", sni, "IconPixmap");
        std::vector<std::string> out;
        for (gsize i = 0; list && i < g_variant_n_children(list.get()); ++i) {
            gint32 w = 0, h = 0;
            GVariantPtr bytes;
            GVariantPtr pixmap = take_variant(g_variant_get_child_value(list.get(), i));
            g_variant_get_child(pixmap.get(), 0, "i", &w);
            g_variant_get_child(pixmap.get(), 1, "i", &h);
            bytes = take_variant(g_variant_get_child_value(pixmap.get(), 2));
            gsize n = 0;
            auto* data =
                static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
            // Size, byte count and the first pixel's red (ARGB: the second byte).
            out.push_back(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(n) +
                          " " + std::to_string(n > 1 ? data[1] : -1));
        }
        return out;
    };
    auto icon_name = [&] {
        GVariantPtr v = get_property(item, "/StatusNotifierItem", sni, "IconName");
        return v ? text(v.get()) : "(none)";
    };
    // The fixture's icon was made from a separate tray_icon() call, yet it changes here without
    // being set again. It is therefore recognised as the application's own by its contents, and
    // the theme name and all three sizes replace the single picture.
    desktop::set_application_icon(tray_icon(), "app.corvala.desktop",
                                  {square(16, 1), square(32, 2), square(64, 3)});
    EXPECT_EQ(icon_name(), "'app.corvala.desktop'");
    EXPECT_EQ(sizes(), (std::vector<std::string>{"16x16 1024 1", "32x32 4096 2", "64x64 16384 3"}));
    // Differs from the application's own picture, so it goes out alone: 24 * 24 * 4 = 2304 bytes,
    // red 9, and an empty IconName. Keeping the name would let a panel show the theme icon in
    // place of this one.
    ASSERT_TRUE(desktop::tray_set_icon("main-tray", square(24, 9)));
    EXPECT_EQ(icon_name(), "''");
    EXPECT_EQ(sizes(), (std::vector<std::string>{"24x24 2304 9"}));
    ASSERT_TRUE(desktop::tray_set_icon("main-tray", tray_icon()));
    EXPECT_EQ(icon_name(), "'app.corvala.desktop'");
    EXPECT_EQ(sizes().size(), 3u);
    // Not installed in any theme: the sizes still, no name.
    desktop::set_application_icon(tray_icon(), "", {square(16, 1), square(32, 2)});
    EXPECT_EQ(icon_name(), "''");
    EXPECT_EQ(sizes().size(), 2u);
    // The application icon is set for the process and not for one tray icon, so it outlives the
    // fixture. Left in place, it would give later tests a theme name and extra sizes where they
    // expect the plain icon.
    desktop::set_application_icon({}, "", {});
}

TEST_F(TrayTest, RegistersAgainWhenTheWatcherComesBack) {
    peers.release(kWatcher);
    // Leaves time for the loss of the name to be noticed before it is owned again, so that the
    // service sees a watcher going and another coming.
    pump(200);
    peers.own(kWatcher);
    // The count includes the fixture's own registration, so 2 means exactly one more. The name
    // comparison below shows that the item comes back under the bus name it already had.
    ASSERT_TRUE(wait_until([&] { return peers.count("RegisterStatusNotifierItem") == 2; }));
    auto again = peers.calls("RegisterStatusNotifierItem");
    const gchar* name = nullptr;
    g_variant_get(again[1].params.get(), "(&s)", &name);
    EXPECT_EQ(item, name);
}

// Folds an error and a plain "not shown" into false, which suits the waits below. Where the
// difference matters, call tray_shown directly, as the check for an unknown icon does.
bool shown(const char* id = "main-tray") {
    auto answer = desktop::tray_shown(id);
    return answer && *answer;
}

// Shown while a watcher holds the item and its status is Active; followed as watchers go
// and come.
TEST_F(TrayTest, IsShownOnlyWhileAWatcherHoldsIt) {
    EXPECT_TRUE(shown());
    ASSERT_TRUE(desktop::tray_set_visible("main-tray", false));
    EXPECT_FALSE(shown());
    ASSERT_TRUE(desktop::tray_set_visible("main-tray", true));
    peers.release(kWatcher);
    // The loss of the watcher arrives over the bus some time after the release, so it has to be
    // waited for. The change of visibility above is a local call and holds at once.
    ASSERT_TRUE(wait_until([&] { return !shown(); }));
    peers.own(kWatcher);
    EXPECT_TRUE(wait_until([&] { return shown(); }));
    // Tests the result itself and not the boolean in it: an unknown id is an error, not an icon
    // that happens to be hidden.
    EXPECT_FALSE(desktop::tray_shown("no-such-icon"));
}

TEST(Tray, NoWatcherIsReportedAndTheItemRegistersWhenOneAppears) {
    FakePeers peers;  // owns no watcher name yet
    corvala::Status created = create_tray(tray_desc(), tray_menu());
    // A failed outcome does not discard the icon. It stays known to the service, and that is what
    // lets it register below without a second tray_create.
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().description(), "no StatusNotifierWatcher on the session bus");
    EXPECT_EQ(peers.count("RegisterStatusNotifierItem"), 0u);
    EXPECT_FALSE(shown());

    peers.own(kWatcher);  // a panel that starts later
    ASSERT_TRUE(wait_until([&] { return peers.count("RegisterStatusNotifierItem") == 1; }));
    EXPECT_TRUE(wait_until([&] { return shown(); }));
    // No fixture cleans up here. An icon left behind would register with the watcher of a later
    // test and upset the registration counts there.
    ASSERT_TRUE(desktop::tray_remove("main-tray"));
}

// A watcher that owns its name and never answers, or answers late: the creation returns at
// once and the outcome comes when the answer does, or when the call times out.
TEST(Tray, AWatcherThatDoesNotAnswerDelaysNothingAndIsReported) {
    // A delay of -1 stands for a peer that does not answer at all, and 400 is an answer after 400
    // ms, well within the 2 s limit. The first must end in the time-out message, the second in
    // success.
    struct Case {
        int delay_ms;
        std::string outcome;  // empty: success
    } cases[] = {
        {-1, "the StatusNotifierWatcher did not answer within 2 s"},
        {400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        FakePeers peers;
        peers.own(kWatcher);
        peers.delay_answers("org.kde.StatusNotifierWatcher", c.delay_ms);
        auto outcome = std::make_shared<std::optional<corvala::Status>>();
        // Called directly and not through create_tray, which waits for the answer and would hide
        // whether the creation itself returned before it.
        ASSERT_TRUE(desktop::tray_create(
            tray_desc(), tray_menu(), [outcome](corvala::Status s) { *outcome = std::move(s); }));
        EXPECT_FALSE(outcome->has_value());  // nothing was waited for
        ASSERT_TRUE(wait_until([&] { return outcome->has_value(); }, 8000));
        if (c.outcome.empty()) {
            EXPECT_TRUE(**outcome) << (*outcome)->error().description();
        } else {
            ASSERT_FALSE(**outcome);
            EXPECT_EQ((*outcome)->error().description(), c.outcome);
        }
        // Checked after the outcome is known: a registration that timed out or was slow is not
        // sent a second time while the same watcher holds the name.
        EXPECT_EQ(peers.count("RegisterStatusNotifierItem"), 1u);
        ASSERT_TRUE(desktop::tray_remove("main-tray"));
    }
}

TEST(Tray, AnIconRemovedBeforeTheAnswerStillAnswersItsCreator) {
    FakePeers peers;
    peers.own(kWatcher);
    peers.delay_answers("org.kde.StatusNotifierWatcher", -1);
    auto outcome = std::make_shared<std::optional<corvala::Status>>();
    ASSERT_TRUE(desktop::tray_create(tray_desc(), tray_menu(),
                                     [outcome](corvala::Status s) { *outcome = std::move(s); }));
    // Makes sure the call has reached the watcher and is unanswered when the icon is removed.
    // Removing sooner would test an icon whose registration had not been seen yet.
    ASSERT_TRUE(wait_until([&] { return peers.count("RegisterStatusNotifierItem") == 1; }));
    ASSERT_TRUE(desktop::tray_remove("main-tray"));
    // The creator gets an answer from the removal itself, since this watcher does not send one.
    // Without it a caller waiting for the outcome would learn nothing until the time-out.
    ASSERT_TRUE(wait_until([&] { return outcome->has_value(); }));
    ASSERT_FALSE(**outcome);
    EXPECT_EQ((*outcome)->error().description(),
              "the tray icon was removed before the desktop took it");
    pump(2500);  // the abandoned call's time-out finds no icon: nothing else happens
}

// Numbers run depth first: More is 1, its children A and B are 2 and 3, and Last is 4. B is
// disabled and More has an empty identifier, which sets up the clicks below.
TEST(Tray, SubmenusAreNumberedInMenuOrderAndDisabledItemsReportNothing) {
    FakePeers peers;
    peers.own(kWatcher);
    std::vector<TrayMenuItem> menu = {
        {"",
         "More",
         true,
         false,
         {{"inner-a", "A", true, false, {}}, {"inner-b", "B", false, false, {}}}},
        {"last", "Last", true, false, {}},
    };
    ASSERT_TRUE(create_tray(tray_desc(), menu));
    auto registered = peers.calls("RegisterStatusNotifierItem");
    ASSERT_EQ(registered.size(), 1u);
    const gchar* name = nullptr;
    g_variant_get(registered[0].params.get(), "(&s)", &name);
    const std::string item = name;
    const char* label_only[] = {"label", nullptr};
    Reply r = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii^as)", 0, -1, label_only), "(u(ia{sv}av))");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(text(r.value.get()),
              "(1, (0, {}, [<(1, {'label': <'More'>}, [<(2, {'label': <'A'>}, @av [])>, "
              "<(3, {'label': <'B'>}, @av [])>])>, <(4, {'label': <'Last'>}, @av [])>]))");
    recorder() = {};
    // All four clicks must be accepted, but two are reported: item 1 opens a submenu and item 3 is
    // disabled, which leaves inner-a and last.
    for (gint32 id : {1, 2, 3, 4}) {
        ASSERT_TRUE(call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u))
                        .error.empty());
    }
    EXPECT_EQ(recorder().menu_events, (std::vector<std::string>{"inner-a", "last"}));
}

TEST(Tray, IconDataThatDoesNotMatchItsSizeIsRefused) {
    FakePeers peers;
    peers.own(kWatcher);
    TrayIconDesc desc = tray_desc();
    // 100 bytes where a 32 by 32 picture needs 4096. The refusal comes as the direct result of
    // tray_create, before anything is sent to the watcher, as the count of 0 shows.
    desc.icon.rgba.resize(100);
    EXPECT_FALSE(desktop::tray_create(desc, tray_menu()));
    EXPECT_EQ(peers.count("RegisterStatusNotifierItem"), 0u);
}

// The names of the items registered with the watcher so far, in order.
std::vector<std::string> registered_names(const FakePeers& peers) {
    std::vector<std::string> names;
    for (const Received& r : peers.calls("RegisterStatusNotifierItem")) {
        const gchar* name = nullptr;
        // The string is borrowed from the call's parameters, and emplace_back copies it into the
        // result, so the returned names do not depend on the recorded calls.
        g_variant_get(r.params.get(), "(&s)", &name);
        names.emplace_back(name);
    }
    return names;
}

// Asks the bus itself whether a name is taken, which shows that an icon has really left. A failed
// call counts as not owned, because owned starts as FALSE and is set by a good reply alone.
bool has_owner(const std::string& name) {
    Reply r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    gboolean owned = FALSE;
    if (r.value) g_variant_get(r.value.get(), "(b)", &owned);
    return owned;
}

std::string item_text(const std::string& name, const char* property) {
    GVariantPtr v =
        get_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", property);
    return v ? text(v.get()) : "<none>";
}

// Two icons live side by side at the same object paths and are told apart by bus name. Events,
// properties and removal of one must not touch the other.
TEST(Tray, SeveralIconsAtOnceEachUnderItsOwnName) {
    FakePeers peers;
    peers.own(kWatcher);
    recorder() = {};
    ASSERT_TRUE(create_tray(tray_desc(), tray_menu()));
    // Differs from the client's icon in id, tooltip, left-click behaviour and menu, so a mix-up
    // between the two shows in whichever is read.
    TrayIconDesc page = tray_desc();
    page.id = "corvala-page-tray:7";
    page.tooltip = "Rendering";
    page.show_menu_on_left_click = true;
    ASSERT_TRUE(create_tray(page, {{"corvala-page-item:8", "Stop", true, false, {}}}));
    const auto names = registered_names(peers);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : names)
        EXPECT_TRUE(
            name.starts_with("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"))
            << name;
    // Both at the usual paths, each with its own properties and menu.
    EXPECT_EQ(item_text(names[0], "Id"), "'main-tray'");
    EXPECT_EQ(item_text(names[1], "Id"), "'corvala-page-tray:7'");
    EXPECT_EQ(item_text(names[0], "ItemIsMenu"), "false");
    EXPECT_EQ(item_text(names[1], "ItemIsMenu"), "true");
    const char* label_only[] = {"label", nullptr};
    Reply layout = call(names[1], "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii^as)", 0, -1, label_only), "(u(ia{sv}av))");
    ASSERT_TRUE(layout.value) << layout.error;
    EXPECT_EQ(text(layout.value.get()), "(1, (0, {}, [<(1, {'label': <'Stop'>}, @av [])>]))");
    ASSERT_TRUE(call(names[1], "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u))
                    .value);
    ASSERT_TRUE(call(names[1], "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                     g_variant_new("(ii)", 0, 0))
                    .value);
    // Both icons have a menu item numbered 1. The click went to the second bus name, so its own
    // item is reported and not tray-open.
    EXPECT_EQ(recorder().menu_events, std::vector<std::string>{"corvala-page-item:8"});
    ASSERT_EQ(recorder().tray_events.size(), 1u);
    EXPECT_EQ(recorder().tray_events[0].id, "corvala-page-tray:7");

    // Removing the page's icon drops its name and leaves the client's icon as it was.
    ASSERT_TRUE(desktop::tray_remove("corvala-page-tray:7"));
    // Removal returns before the bus has necessarily processed the release of the name, so the
    // change is waited for. After that the first icon is checked to have kept its name, id and
    // tooltip.
    EXPECT_TRUE(wait_until([&] { return !has_owner(names[1]); }));
    EXPECT_TRUE(has_owner(names[0]));
    EXPECT_EQ(item_text(names[0], "Id"), "'main-tray'");
    EXPECT_EQ(item_text(names[0], "ToolTip"), "('', [], 'Corvala', '')");
    EXPECT_EQ(desktop::tray_remove("corvala-page-tray:7").error().description(),
              "no tray icon corvala-page-tray:7");
    EXPECT_EQ(desktop::tray_set_title("corvala-page-tray:7", "x").error().description(),
              "no tray icon corvala-page-tray:7");

    // Creating an icon under an existing id replaces that icon only.
    ASSERT_TRUE(create_tray(page, {}));
    // The registrations now read: main-tray, the removed page icon, and the page icon created
    // twice more. Index 2 is the one replaced, so its name must go, while index 3 and the client's
    // icon at index 0 stay.
    ASSERT_TRUE(create_tray(page, {}));
    const auto again = registered_names(peers);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_TRUE(wait_until([&] { return !has_owner(again[2]); }));
    EXPECT_TRUE(has_owner(again[3]));
    EXPECT_TRUE(has_owner(names[0]));
    ASSERT_TRUE(desktop::tray_remove(page.id));
    ASSERT_TRUE(desktop::tray_remove("main-tray"));
    EXPECT_TRUE(wait_until([&] { return !has_owner(names[0]) && !has_owner(again[3]); }));
}

// The signals one item emits, as "Member" or "Member(args)".
struct SignalLog {
    // Entries in order of arrival, kept for the life of the log. The constructor makes a round
    // trip after subscribing so that no signal sent afterwards is missed.
    std::vector<std::string> seen;
    guint id = 0;
    // The subscription holds a raw pointer to this object, so it must stay at the same address
    // until the destructor unsubscribes.
    explicit SignalLog(const std::string& sender) {
        id = g_dbus_connection_signal_subscribe(
            test_bus(), sender.c_str(), nullptr, nullptr, nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
               GVariant* params, gpointer self) {
                std::string entry = member;
                // Arguments are appended in printed form, so a status change reads
                // NewStatus('Passive',) and a signal without arguments is just its name. Strings
                // passed to wait_for must match this exactly.
                if (params && g_variant_n_children(params) > 0) entry += text(params);
                static_cast<SignalLog*>(self)->seen.push_back(entry);
            },
            this, nullptr);
        // A round trip after the subscription: the bus has the match rule once it answers.
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
             nullptr, "(s)");
    }
    ~SignalLog() { g_dbus_connection_signal_unsubscribe(test_bus(), id); }
    // Searches everything seen so far, including entries from before the call. A second signal
    // with the same text therefore cannot be waited for; the tests use values that differ, such as
    // layout revisions 2 and 3.
    bool wait_for(const std::string& entry) {
        return wait_until([&] { return std::find(seen.begin(), seen.end(), entry) != seen.end(); });
    }
};

// Follows one icon through each setter: the change is made, its signal is awaited where one is
// expected, and the property is then read back, since most of these signals carry no value.
TEST(Tray, ChangesAreAnnouncedWithTheirSignals) {
    FakePeers peers;
    peers.own(kWatcher);
    ASSERT_TRUE(create_tray(tray_desc(), tray_menu()));
    const std::string item = registered_names(peers).at(0);
    SignalLog signals(item);

    ASSERT_TRUE(desktop::tray_set_tooltip("main-tray", "Rendering 40%"));
    EXPECT_TRUE(signals.wait_for("NewToolTip"));
    EXPECT_EQ(item_text(item, "ToolTip"), "('', [], 'Rendering 40%', '')");

    // Two pixels are enough to show the reordering per pixel: 1 2 3 4 becomes 4 1 2 3, and 5 6 7 8
    // becomes 8 5 6 7.
    ASSERT_TRUE(desktop::tray_set_icon("main-tray", Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_TRUE(signals.wait_for("NewIcon"));
    EXPECT_EQ(item_text(item, "IconPixmap"),
              "[(2, 1, [0x04, 0x01, 0x02, 0x03, 0x08, 0x05, "
              "0x06, 0x07])]");
    // A 2 by 2 picture needs 16 bytes and gets 3. The setter applies the same size rule as the
    // creation and names the reason.
    EXPECT_EQ(desktop::tray_set_icon("main-tray", Image{2, 2, {1, 2, 3}}).error().description(),
              "the tray icon's pixel data does not match its size");

    ASSERT_TRUE(desktop::tray_set_title("main-tray", "Render"));
    EXPECT_TRUE(signals.wait_for("NewTitle"));
    EXPECT_EQ(item_text(item, "Title"), "'Render'");

    ASSERT_TRUE(desktop::tray_set_visible("main-tray", false));
    EXPECT_TRUE(signals.wait_for("NewStatus('Passive',)"));
    EXPECT_EQ(item_text(item, "Status"), "'Passive'");
    ASSERT_TRUE(desktop::tray_set_visible("main-tray", true));
    EXPECT_TRUE(signals.wait_for("NewStatus('Active',)"));

    ASSERT_TRUE(desktop::tray_set_show_menu_on_left_click("main-tray", true));
    EXPECT_EQ(item_text(item, "ItemIsMenu"), "true");

    // A new menu with a check item and an icon item: a new layout revision.
    std::vector<TrayMenuItem> menu = {
        {"loop", "Loop", true, false, {}, true},
        {"still", "Still", true, false, {}, false},
        {"render", "Render", true, false, {}, std::nullopt, Image{1, 1, {255, 0, 0, 255}}},
    };
    ASSERT_TRUE(desktop::tray_set_menu("main-tray", menu));
    // The first menu was revision 1, so its replacement announces 2. The second number is the node
    // that changed, 0 being the root and so the whole menu.
    EXPECT_TRUE(signals.wait_for("LayoutUpdated(2, 0)"));
    // Limits the answer to what tells the three items apart. Checked and unchecked items carry a
    // state of 1 or 0; the item without a check value has neither toggle key.
    const char* names[] = {"label", "toggle-type", "toggle-state", nullptr};
    Reply r = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(
        text(r.value.get()),
        "(2, (0, {}, ["
        "<(1, {'label': <'Loop'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
        "<(2, {'label': <'Still'>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}, @av [])>, "
        "<(3, {'label': <'Render'>}, @av [])>]))");
    r = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
             g_variant_new("(is)", 3, "icon-data"), "(v)");
    ASSERT_TRUE(r.value) << r.error;
    // GetProperty wraps its value in a variant inside a tuple. Child 0 is that box, and the step
    // below opens it to reach the byte array.
    GVariantPtr boxed = take_variant(g_variant_get_child_value(r.value.get(), 0));
    GVariantPtr png = take_variant(g_variant_get_variant(boxed.get()));
    gsize n = 0;
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(png.get(), &n, 1));
    // A PNG file starts with an 8-byte signature whose bytes 1 to 3 spell PNG. The length is
    // asserted first so that reading those bytes stays inside the array.
    ASSERT_GT(n, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 1, 3), "PNG");
    // The dbusmenu items of the old menu are gone; a click on the new one reports its id.
    recorder() = {};
    ASSERT_TRUE(call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u))
                    .value);
    // Item 5 was Quit Corvala in the menu before; the new one has three items, so the id is
    // refused as unknown and not passed on as tray-quit.
    EXPECT_FALSE(call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", 5, "clicked", g_variant_new_int32(0), 0u))
                     .error.empty());
    EXPECT_EQ(recorder().menu_events, std::vector<std::string>{"loop"});

    // No menu: an empty layout, and a left click is no longer a menu click.
    ASSERT_TRUE(desktop::tray_set_menu("main-tray", {}));
    EXPECT_TRUE(signals.wait_for("LayoutUpdated(3, 0)"));
    // The setting for a menu on left click is still true from above, but with no menu to open
    // ItemIsMenu reads false. The property depends on both.
    EXPECT_EQ(item_text(item, "ItemIsMenu"), "false");
    ASSERT_TRUE(desktop::tray_remove("main-tray"));
}

// ---- taskbar progress ------------------------------------------------------------------

struct Update {
    // One received signal. The strings are copies and props holds its own reference, so an update
    // can be examined after the callback has returned and its parameters are released.
    std::string sender_path;
    std::string uri;
    GVariantPtr props;
};

// Checks the signal sent for each state, then asks the object that sent it for the same values
// with Query.
TEST(Progress, LauncherEntryUpdatesCarryTheFractionAndVisibility) {
    std::vector<Update> updates;
    guint sub = g_dbus_connection_signal_subscribe(
        test_bus(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
            const gchar* uri = nullptr;
            g_variant_get_child(params, 0, "&s", &uri);
            static_cast<std::vector<Update>*>(data)->push_back(
                Update{path, uri, take_variant(g_variant_get_child_value(params, 1))});
        },
        &updates, nullptr);
    // The match rule reaches the bus before the first update is sent.
    ASSERT_TRUE(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetId", nullptr)
                    .value);

    using corvala::ProgressStatus;
    struct Case {
        corvala::ProgressBarState state;
        double progress;
        bool visible;
    } cases[] = {
        {{ProgressStatus::Normal, 50}, 0.5, true},
        {{ProgressStatus::Normal, 13}, 0.13, true},
        {{ProgressStatus::Normal, 0}, 0.0, true},
        {{ProgressStatus::Normal, 100}, 1.0, true},
        {{ProgressStatus::None, std::nullopt}, 0.0, false},
    };
    // Each case must differ from the one before in what the taskbar shows, or no signal is sent
    // and the wait for i + 1 updates fails. Keep that in mind when adding or reordering cases.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(desktop::set_progress(c.state));
        ASSERT_TRUE(wait_until([&] { return updates.size() == i + 1; })) << i;
        const Update& u = updates[i];
        EXPECT_TRUE(u.sender_path.starts_with("/com/canonical/unity/launcherentry/"));
        EXPECT_EQ(u.uri, "application://app.corvala.desktop.desktop");
        // Both start at values the case does not expect, so a key that is missing from the
        // dictionary cannot pass as a match.
        double progress = -1;
        gboolean visible = !c.visible;
        EXPECT_TRUE(g_variant_lookup(u.props.get(), "progress", "d", &progress));
        EXPECT_TRUE(g_variant_lookup(u.props.get(), "progress-visible", "b", &visible));
        EXPECT_DOUBLE_EQ(progress, c.progress) << i;
        EXPECT_EQ(static_cast<bool>(visible), c.visible) << i;

        // Query answers the values of the last update, from the same object.
        Reply q = call(
            g_dbus_connection_get_unique_name(corvala::gtk::desktop::detail::session_bus().value()),
            u.sender_path, "com.canonical.Unity.LauncherEntry", "Query", nullptr, "(sa{sv})");
        ASSERT_TRUE(q.value) << q.error;
        GVariantPtr queried = take_variant(g_variant_get_child_value(q.value.get(), 1));
        EXPECT_TRUE(g_variant_equal(queried.get(), u.props.get())) << text(q.value.get());
    }
    // The callback writes to the local vector, so the subscription has to end before the vector
    // does.
    g_dbus_connection_signal_unsubscribe(test_bus(), sub);
}

// The view is what decides whether an update is sent. Percent is capped, so 250 becomes 100, and a
// missing value counts as 0. With status None the percent is dropped, so 42 becomes 0 and all
// cleared states compare equal.
TEST(Progress, WhatTheTaskbarShowsIsVisibilityAndWholePercent) {
    using corvala::ProgressStatus;
    using desktop::LauncherView;
    struct Case {
        corvala::ProgressBarState state;
        LauncherView view;
    } cases[] = {
        {{ProgressStatus::Normal, 42}, {true, 42}},
        {{ProgressStatus::Normal, 0}, {true, 0}},  // a bar at zero is still a bar
        {{ProgressStatus::Normal, 250}, {true, 100}},
        {{ProgressStatus::Normal, std::nullopt}, {true, 0}},
        {{ProgressStatus::Indeterminate, 7}, {true, 7}},
        {{ProgressStatus::None, 42}, {false, 0}},
        {{ProgressStatus::None, std::nullopt}, {false, 0}},
    };
    for (const Case& c : cases) {
        const LauncherView view = desktop::launcher_view(c.state);
        EXPECT_EQ(view, c.view) << view.visible << " " << view.percent;
    }
}

TEST(Progress, AFloodOfCallsSendsOneUpdatePerChangeOfWhatTheTaskbarShows) {
    int updates = 0;
    guint sub = g_dbus_connection_signal_subscribe(
        test_bus(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { ++*static_cast<int*>(data); },
        &updates, nullptr);
    ASSERT_TRUE(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetId", nullptr)
                    .value);
    using corvala::ProgressStatus;
    // Brings the taskbar to a known state whatever earlier tests left. The pump lets a resulting
    // update arrive before the count is taken, so it is not added to the 102.
    ASSERT_TRUE(desktop::set_progress({ProgressStatus::None, std::nullopt}));
    pump(100);
    const int before = updates;
    // 20,000 calls: 0 to 99 percent a hundred times each, then 100 percent for the rest; a
    // clear, and a second clear: 102 changes in all.
    for (int i = 0; i < 20000; ++i) {
        // Integer division holds each percent for 100 calls: i = 9999 gives 99, i = 10000 gives
        // 100, and the cap keeps it there to the end. That is 101 distinct values, and the first
        // clear makes 102.
        const std::uint64_t percent = std::min<std::uint64_t>(i / 100, 100);
        ASSERT_TRUE(desktop::set_progress({ProgressStatus::Normal, percent}));
    }
    ASSERT_TRUE(desktop::set_progress({ProgressStatus::None, std::nullopt}));
    ASSERT_TRUE(desktop::set_progress({ProgressStatus::None, std::nullopt}));
    // Waits for at least 102, then pumps on before comparing exactly. Stopping at the first match
    // would miss surplus updates still on their way.
    ASSERT_TRUE(wait_until([&] { return updates - before >= 102; }));
    pump(300);
    EXPECT_EQ(updates - before, 102);
    g_dbus_connection_signal_unsubscribe(test_bus(), sub);
}

// ---- sleep inhibition ------------------------------------------------------------------

bool closed(int read_fd) {
    // Looks at the peer's end of an inhibitor, which reports a hang-up once the other side has
    // closed it. The time-out is 0, so the answer is for this instant and tests that expect a
    // closing wrap the call in wait_until. POLLHUP is reported without being asked for.
    pollfd p{read_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
}

// Two halves are held together: a cookie from the screen saver, given back with UnInhibit, and a
// descriptor from login1, given up by closing it. Repeated requests in either direction must not
// add calls.
TEST(Sleep, PreventPreventAllowHoldsOneInhibitionAndReleasesIt) {
    FakePeers peers;
    peers.own("org.freedesktop.ScreenSaver");
    peers.own("org.freedesktop.login1");

    EXPECT_TRUE(desktop::set_sleep_inhibited(false));  // allow before any prevent: nothing
    pump(100);
    EXPECT_EQ(peers.count("UnInhibit"), 0u);

    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
    // Gives the second request time to show up as a surplus call; without the pause the count of 2
    // could be read too early.
    pump(200);
    auto inhibits = peers.calls("Inhibit");
    ASSERT_EQ(inhibits.size(), 2u);  // one screen saver, one login1
    std::vector<std::string> seen;
    for (const Received& r : inhibits)
        seen.push_back(r.iface + " " + text(r.params.get()));
    // The two calls go to different services and may arrive in either order, so they are sorted
    // before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "org.freedesktop.ScreenSaver ('Corvala', 'Rendering')",
                        "org.freedesktop.login1.Manager ('idle', 'Corvala', 'Rendering', 'block')",
                    }));
    auto fds = peers.inhibitor_fds();
    EXPECT_FALSE(closed(fds[0]));  // the client holds the inhibitor

    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
    // The cookie handed out by the fake screen saver has to come back unchanged, since that is how
    // a service knows which inhibition to end.
    EXPECT_EQ(text(peers.calls("UnInhibit")[0].params.get()),
              "(" + std::to_string(FakePeers::kCookie) + ",)");
    EXPECT_TRUE(wait_until([&] { return closed(fds[0]); }));

    ASSERT_TRUE(desktop::set_sleep_inhibited(false));  // a second allow changes nothing
    pump(200);
    EXPECT_EQ(peers.count("UnInhibit"), 1u);
}

// What the services wrote to stderr while it lives.
class StderrCapture {
  public:
    // googletest allows one stderr capture at a time, so two of these objects may not be capturing
    // together. A second one is fine after take() or the destructor has ended the first.
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    // Ends the capture and returns its text, so it can be called once per object. The flag set
    // here keeps the destructor from ending a capture that no longer exists.
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

  private:
    bool taken_ = false;
};

// Counts matches by moving one character past the start of each, so overlapping ones count too:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Sleep, AMissingPeerIsReportedOnceAndInhibitedWhenItAppears) {
    FakePeers peers;
    peers.own("org.freedesktop.login1");  // no screen saver on the bus
    StderrCapture err;
    // Three requests with the screen saver missing: the failure is met more than once but may be
    // printed once, which the counts at the end check.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
    pump(300);
    EXPECT_FALSE(closed(peers.inhibitor_fds()[0]));  // the other half applies

    peers.own("org.freedesktop.ScreenSaver");  // no new request: its appearance is enough
    // Two Inhibit calls in total: the one login1 got at the start and the one sent to the screen
    // saver when it appeared. The wish to stay awake is remembered and applied to a late service.
    ASSERT_TRUE(wait_until([&] { return peers.count("Inhibit") == 2; }));
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
    EXPECT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[0]); }));
    const std::string out = err.take();
    EXPECT_EQ(occurrences(out, "sleep prevention unavailable: cannot inhibit the screen saver: "),
              1u)
        << out;
    // One line break in the whole capture means that the message counted above is all that was
    // printed.
    EXPECT_EQ(occurrences(out, "\n"), 1u) << out;
}

// Where no screen saver owns its name (Xfce), the power manager's inhibitor keeps the display
// on, and its own UnInhibit gets the cookie back; with both on the bus, the screen saver is
// the one asked. Neither on the bus: one line naming both.
TEST(Sleep, ThePowerManagerStandsInForAMissingScreenSaver) {
    struct Case {
        bool screensaver, power_manager;
        const char* inhibited;  // the interface that got Inhibit, or null
    };
    const Case cases[] = {
        {false, true, "org.freedesktop.PowerManagement.Inhibit"},
        {true, true, "org.freedesktop.ScreenSaver"},
        {false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("screen saver ") + (c.screensaver ? "on" : "off") +
                     ", power manager " + (c.power_manager ? "on" : "off"));
        FakePeers peers;
        // login1 is present in each case, so its descriptor marks the point where the request has
        // been carried out, even where no display inhibitor exists.
        peers.own("org.freedesktop.login1");
        if (c.screensaver) peers.own("org.freedesktop.ScreenSaver");
        if (c.power_manager) peers.own("org.freedesktop.PowerManagement");
        StderrCapture err;
        ASSERT_TRUE(desktop::set_sleep_inhibited(true));
        ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
        pump(300);
        // Collects the display inhibitors alone by skipping login1's call. The list is taken
        // before sleep is allowed again, and asking both services at once would show up as two
        // entries.
        std::vector<std::string> display;
        for (const Received& r : peers.calls("Inhibit"))
            if (r.iface != "org.freedesktop.login1.Manager")
                display.push_back(r.iface + " " + text(r.params.get()));
        ASSERT_TRUE(desktop::set_sleep_inhibited(false));
        if (c.inhibited) {
            EXPECT_EQ(display, (std::vector<std::string>{std::string(c.inhibited) +
                                                         " ('Corvala', 'Rendering')"}));
            ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
            // The cookie must go back to the interface that issued it. With the power manager in
            // use, an UnInhibit sent to the screen saver would release nothing.
            const Received un = std::move(peers.calls("UnInhibit")[0]);
            EXPECT_EQ(un.iface, c.inhibited);
            EXPECT_EQ(text(un.params.get()), "(" + std::to_string(FakePeers::kCookie) + ",)");
            EXPECT_EQ(err.take(), "");
        } else {
            EXPECT_TRUE(display.empty());
            pump(200);
            EXPECT_EQ(peers.count("UnInhibit"), 0u);
            EXPECT_EQ(err.take(),
                      "sleep prevention unavailable: cannot inhibit the screen saver: neither "
                      "org.freedesktop.ScreenSaver nor org.freedesktop.PowerManagement is on the "
                      "session bus\n");
        }
        EXPECT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[0]); }));
        // The names are given up and the loop is pumped so that the service sees them leave before
        // the next case sets up a different combination.
        if (c.power_manager) peers.release("org.freedesktop.PowerManagement");
        if (c.screensaver) peers.release("org.freedesktop.ScreenSaver");
        pump(200);
    }
}

// A screen saver that owns its name and never answers: nothing waits for it, the other half
// applies, the failure is told once when the call times out, and a screen saver that takes
// the name over gets the inhibition.
TEST(Sleep, AHungScreenSaverDelaysNothingAndIsReplaced) {
    // A separate set of peers for the silent screen saver. Its calls are counted apart, so the
    // count of 2 on the other set below means login1 and the new screen saver.
    FakePeers hung;
    hung.own("org.freedesktop.ScreenSaver");
    hung.delay_answers("org.freedesktop.ScreenSaver", -1);
    FakePeers peers;
    peers.own("org.freedesktop.login1");
    {
        // A call that waited for the hung peer would have run into its time-out, and said so,
        // before returning. (Whether the peer's thread has read the call yet is a race.)
        StderrCapture during;
        ASSERT_TRUE(desktop::set_sleep_inhibited(true));
        EXPECT_EQ(during.take(), "");
    }
    StderrCapture err;
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return hung.count("Inhibit") == 1; }));
    // Longer than the 2 s limit, so the failure has been reported before the name changes hands.
    // Releasing it sooner would end the call for another reason than the time-out.
    pump(2600);  // past the call's time-out
    hung.release("org.freedesktop.ScreenSaver");
    peers.own("org.freedesktop.ScreenSaver");
    ASSERT_TRUE(wait_until([&] { return peers.count("Inhibit") == 2; }));
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
    const std::string out = err.take();
    EXPECT_EQ(occurrences(out,
                          "sleep prevention unavailable: cannot inhibit the screen saver: "
                          "no answer within 2 s\n"),
              1u)
        << out;
}

// Last call wins however the answers interleave: an inhibition answered after the page
// allowed sleep again is released at once.
TEST(Sleep, AnAnswerThatComesAfterAllowIsReleased) {
    FakePeers peers;
    peers.own("org.freedesktop.ScreenSaver");
    peers.own("org.freedesktop.login1");
    // A first round while the peers answer at once: both buses are connected after it.
    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
    ASSERT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[0]); }));  // all answered

    // Both services now answer 300 ms late, which opens a window for a change of mind while a call
    // is under way. For login1 the delay is set by interface name, which is not the bus name owned
    // above.
    peers.delay_answers("org.freedesktop.ScreenSaver", 300);
    peers.delay_answers("org.freedesktop.login1.Manager", 300);
    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    // The totals include the first round: the second UnInhibit and the second descriptor belong to
    // this one. Each late answer is accepted and then given back, since its cookie or descriptor
    // would otherwise stay held.
    ASSERT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 2; }));
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 2; }));
    EXPECT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[1]); }));

    // prevent, allow, prevent while the first answer is on its way: the last call wins.
    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    ASSERT_TRUE(desktop::set_sleep_inhibited(true));
    ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 3; }));
    // Well beyond the 300 ms delay, so a duplicate Inhibit or a mistaken release would have
    // arrived by now.
    pump(800);
    // Three rounds with two services make 6. The third round sent no further Inhibit for its
    // second prevent: the answer already on its way was kept, so UnInhibit also stays at 2.
    EXPECT_EQ(peers.count("Inhibit"), 6u);  // one per half and round: nothing twice
    EXPECT_FALSE(closed(peers.inhibitor_fds()[2]));
    EXPECT_EQ(peers.count("UnInhibit"), 2u);
    ASSERT_TRUE(desktop::set_sleep_inhibited(false));
    EXPECT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[2]); }));
    EXPECT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 3; }));
}

// Counts GLib's critical warnings (a failed precondition inside GLib) while it lives.
class CriticalCounter {
  public:
    // Each handler gets the address of the counter, so the object must not move while it is alive.
    // While installed, the handlers take the place of GLib's default one for critical messages in
    // these three domains.
    CriticalCounter() {
        for (const char* domain : {"GLib", "GLib-GIO", "GLib-GObject"})
            handlers_.emplace_back(
                domain, g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, count, &criticals_));
    }
    ~CriticalCounter() {
        for (const auto& [domain, id] : handlers_)
            g_log_remove_handler(domain, id);
    }
    int criticals() const { return criticals_; }

  private:
    // Static because GLib calls it through a plain function pointer; the counter comes in as user
    // data.
    static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer counter) {
        ++*static_cast<int*>(counter);
    }
    int criticals_ = 0;
    std::vector<std::pair<const char*, guint>> handlers_;
};

TEST(Sleep, AnInhibitorHandleOutsideTheAnswersDescriptorsIsAnError) {
    // The answer carries one descriptor, at index 0; the handle names another.
    StderrCapture err;
    // Index 0 is the sole valid one. 1 lies just past the end, 7 far past it, and -1 is negative,
    // so both bounds are covered.
    for (gint32 handle : {1, 7, -1}) {
        SCOPED_TRACE(handle);
        FakePeers peers;
        peers.own("org.freedesktop.ScreenSaver");
        peers.own("org.freedesktop.login1");
        peers.set_inhibitor_handle(handle);
        CriticalCounter counter;
        ASSERT_TRUE(desktop::set_sleep_inhibited(true));
        // Nothing is held for login1: its descriptor went with the answer.
        ASSERT_TRUE(wait_until([&] { return peers.inhibitor_fds().size() == 1; }));
        EXPECT_TRUE(wait_until([&] { return closed(peers.inhibitor_fds()[0]); }));
        // The bad handle must be turned away without breaking a GLib precondition on the way,
        // which would be logged as critical.
        EXPECT_EQ(counter.criticals(), 0);
        // The screen saver half is released as usual.
        ASSERT_TRUE(wait_until([&] { return peers.count("Inhibit") == 2; }));
        pump(100);
        ASSERT_TRUE(desktop::set_sleep_inhibited(false));
        EXPECT_TRUE(wait_until([&] { return peers.count("UnInhibit") == 1; }));
    }
    // The capture spans all three rounds, so a single occurrence shows that the same failure is
    // told once and not once per handle.
    const std::string out = err.take();
    EXPECT_EQ(occurrences(out, "cannot inhibit idle sleep: the answer holds no descriptor"), 1u)
        << out;
}

// ---- notifications, deep-link announcements, opener ------------------------------------

// Hands a notification over and waits for the outcome notify reports.
std::optional<corvala::Status> notify_outcome(const corvala::Notification& n) {
    // Shared with the callback for the same reason as in create_tray: the outcome may come after
    // the wait has ended. An empty result means that no outcome came within 4 s, which callers
    // keep apart from a failure.
    auto outcome = std::make_shared<std::optional<corvala::Status>>();
    desktop::notify(n, [outcome](corvala::Status s) { *outcome = std::move(s); });
    (void)wait_until([&] { return outcome->has_value(); }, 4000);
    return *outcome;
}

// Each notification names the application (its icon, unless the page gave one, and its
// desktop entry) and offers the default action.
TEST(Notify, ReachesTheNotificationServerWithTheApplicationsIconAndEntry) {
    struct Case {
        const char* icon;
        const char* icon_sent;
    } cases[] = {{"dialog-information", "dialog-information"}, {"", "app.corvala.desktop"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        FakePeers peers;
        peers.own("org.freedesktop.Notifications");
        const auto outcome = notify_outcome({"Export done", "video.mp4 is ready", c.icon});
        // Checks both layers: an outcome arrived, and it is a success. The message guards the
        // first before it reads the error of the second.
        ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().description() : "none");
        ASSERT_EQ(peers.count("Notify"), 1u);
        EXPECT_EQ(text(peers.calls("Notify")[0].params.get()),
                  std::string("('Corvala', 0, '") + c.icon_sent +
                      "', 'Export done', 'video.mp4 is ready', ['default', 'Open'], "
                      "{'desktop-entry': <'app.corvala.desktop'>}, -1)");
        // Gives up the name so that the next round starts without a notification server left from
        // this one.
        peers.release("org.freedesktop.Notifications");
    }
}

// A click on the notification (its default action) brings the window forward, presented
// with the token the server sent for it; other actions, other notifications, closed ones and
// signals from anyone but the server do nothing.
TEST(Notify, TheDefaultActionActivatesWithTheServersToken) {
    FakePeers peers;
    peers.own("org.freedesktop.Notifications");
    recorder() = {};
    const auto outcome = notify_outcome({"Export done", "ready", ""});
    ASSERT_TRUE(outcome && *outcome);  // the answer, id 7, has come
    ASSERT_EQ(peers.count("Notify"), 1u);
    const char* path = "/org/freedesktop/Notifications";
    const char* iface = "org.freedesktop.Notifications";
    // Three signals that must be ignored: a wrong id, a wrong action, and a correct-looking one
    // sent from the test's own connection, which does not own the server's name. Accepting the
    // last would let any program on the bus raise the window.
    peers.emit(path, iface, "ActionInvoked", g_variant_new("(us)", 8u, "default"));
    peers.emit(path, iface, "ActionInvoked", g_variant_new("(us)", 7u, "other"));
    g_dbus_connection_emit_signal(test_bus(), nullptr, path, iface, "ActionInvoked",
                                  g_variant_new("(us)", 7u, "default"), nullptr);
    // Silence can be shown just by waiting, so the loop runs for a while before the order list is
    // checked to be empty.
    pump(300);
    EXPECT_EQ(recorder().order, std::vector<std::string>{});

    // The token is sent before the action, and the two entries in the order list must keep that
    // sequence, because the window is presented with a token that has already arrived.
    peers.emit(path, iface, "ActivationToken", g_variant_new("(us)", 7u, "wl-token"));
    peers.emit(path, iface, "ActionInvoked", g_variant_new("(us)", 7u, "default"));
    ASSERT_TRUE(wait_until([&] { return recorder().order.size() == 2; }));
    EXPECT_EQ(recorder().order, (std::vector<std::string>{"token |wl-token", "activate"}));

    // Without a token (an X11 server): activated all the same, with no stale token.
    peers.emit(path, iface, "ActionInvoked", g_variant_new("(us)", 7u, "default"));
    // Exactly one more entry: the notification is still known after the first click, and the
    // earlier token was used up with it, so no token entry comes again.
    ASSERT_TRUE(wait_until([&] { return recorder().order.size() == 3; }));
    EXPECT_EQ(recorder().order.back(), "activate");

    // Closing makes the service forget id 7. The same signal that worked twice before now changes
    // nothing, and the list stays at 3.
    peers.emit(path, iface, "NotificationClosed", g_variant_new("(uu)", 7u, 2u));
    peers.emit(path, iface, "ActionInvoked", g_variant_new("(us)", 7u, "default"));
    pump(300);
    EXPECT_EQ(recorder().order.size(), 3u);
}

// Without a server nothing was shown, and the outcome says so.
TEST(Notify, NoServerIsReportedAsAFailure) {
    // Nothing in this test owns the notification name, so the call has no receiver. The check
    // compares the start of the message and leaves the reason after the colon open.
    const auto outcome = notify_outcome({"t", "b", ""});
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().description().starts_with("no notification server: "))
        << outcome->error().description();
}

TEST(Application, OpenAnnouncesTheUrisAsJsonArrayText) {
    const std::string path = "/app/corvala/desktop", iface = "org.freedesktop.Application";
    Reply owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetNameOwner", g_variant_new("(s)", "app.corvala.desktop"), "(s)");
    // The application takes its name on the bus asynchronously. GetNameOwner fails until then, and
    // an Open sent too early would have no receiver.
    ASSERT_TRUE(wait_until([&] {
        owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetNameOwner", g_variant_new("(s)", "app.corvala.desktop"), "(s)");
        return bool(owner.value);
    }));

    // The first field is GVariant text, which is pasted into the parameters below. An empty list
    // needs the @as prefix, because no element is there to tell its type. The last case holds
    // quotation marks, which must come out escaped in the JSON.
    struct Case {
        const char* uris;
        std::vector<std::string> announced;
    } cases[] = {
        {"['corvala://p/x']", {R"(["corvala://p/x"])"}},
        {"['corvala://p/a', 'corvala://p/b%20c']", {R"(["corvala://p/a","corvala://p/b%20c"])"}},
        {"@as []", {"[]"}},
        {"['say \"hi\"']", {R"(["say \"hi\""])"}},
    };
    for (const Case& c : cases) {
        recorder().deep_links.clear();
        std::string params = std::string("(") + c.uris + ", @a{sv} {})";
        Reply r =
            call("app.corvala.desktop", path, iface, "Open", g_variant_new_parsed(params.c_str()));
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(recorder().deep_links, c.announced) << c.uris;
    }

    recorder().deep_links.clear();
    // Activate and ActivateAction are valid calls and must succeed, but they carry no addresses.
    // Together with the malformed Open they have to leave the list of announced links empty.
    EXPECT_TRUE(
        call("app.corvala.desktop", path, iface, "Activate", g_variant_new_parsed("(@a{sv} {},)"))
            .error.empty());
    EXPECT_TRUE(call("app.corvala.desktop", path, iface, "ActivateAction",
                     g_variant_new_parsed("('quit', @av [], @a{sv} {})"))
                    .error.empty());
    EXPECT_FALSE(
        call("app.corvala.desktop", path, iface, "Open", g_variant_new("(s)", "x")).error.empty());
    EXPECT_TRUE(recorder().deep_links.empty());
}

TEST(Opener, OpenUrlRefusesWhatIsNotAnAbsoluteUrlOrHasNoHandler) {
    // The first three are not absolute URLs, and a file path counts among them. The fourth is well
    // formed but its scheme has no handler. Each error has to quote the input so that the caller
    // can see what was refused.
    for (const char* url : {"", "not a url", "/etc/passwd", "x-corvala-no-handler:abc"}) {
        corvala::Status opened = desktop::open_url(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_NE(opened.error().description().find(url), std::string::npos)
            << opened.error().description();
    }
}

TEST(Opener, RevealNeedsAnExistingAbsolutePathAndAsksTheFileManager) {
    FakePeers peers;
    peers.own("org.freedesktop.FileManager1");
    EXPECT_FALSE(desktop::reveal_item_in_dir("relative/file.txt"));
    EXPECT_FALSE(desktop::reveal_item_in_dir("/no/such/file/anywhere"));
    EXPECT_FALSE(desktop::reveal_item_in_dir(""));
    // The relative, missing and empty paths are refused before the file manager is asked, so a
    // failure cannot open a window on the wrong folder.
    EXPECT_EQ(peers.count("ShowItems"), 0u);

    gchar* dir = g_dir_make_tmp("corvala-reveal-XXXXXX", nullptr);
    // The space in the file name is there to show the conversion to a URI: the file manager must
    // receive a%20b.txt.
    std::string file = std::string(dir) + "/a b.txt";
    g_file_set_contents(file.c_str(), "x", 1, nullptr);
    ASSERT_TRUE(desktop::reveal_item_in_dir(file));
    ASSERT_TRUE(wait_until([&] { return peers.count("ShowItems") == 1; }));
    EXPECT_EQ(text(peers.calls("ShowItems")[0].params.get()),
              "(['file://" + std::string(dir) + "/a%20b.txt'], '')");
    // The file goes first, because g_rmdir removes empty directories alone. The path from
    // g_dir_make_tmp is allocated for the caller and is freed last, after its final use.
    g_remove(file.c_str());
    g_rmdir(dir);
    g_free(dir);
}

}  // namespace
}  // namespace desktop_test
