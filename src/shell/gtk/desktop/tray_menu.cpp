// A tray icon's menu as com.canonical.dbusmenu exports it: the menu nodes flattened into
// numbered entries, their properties and layout, and the interface's calls.
#include <string>
#include <vector>

#include "shell/gtk/desktop/internal.h"
#include "shell/gtk/desktop/tray_menu.h"
#include "shell/gtk/pixbuf.h"

namespace corvala::gtk::desktop::detail {
namespace {

// The argument signatures here and the type checks in on_menu_call must agree: a method whose "in"
// arguments change in only one of the two places ends in the unknown-method reply.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Encodes the image as PNG bytes. A failed conversion or encoding gives an empty vector, which
// item_properties treats as having no icon, so the entry is still exported.
std::vector<guint8> png_of(const Image& image) {
    const GObjectPtr<GdkPixbuf> pixbuf = pixbuf_of(image);
    if (!pixbuf) return {};
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr))
        return {};
    // The encoder allocates the buffer and leaves it to the caller, so it is owned here until its
    // bytes are copied out.
    const GCharPtr saved(buffer);
    return std::vector<guint8>(saved.get(), saved.get() + size);
}

// Appends nodes depth first; an entry's id is its index in menu.items. With top-level A (children
// B and C) and D, the ids are A=1, B=2, C=3, D=4, so items[0].children is {1, 4} and
// items[1].children is {2, 3}.
void flatten(TrayMenu& menu, int parent, const std::vector<TrayMenuItem>& nodes) {
    for (const TrayMenuItem& node : nodes) {
        int id = static_cast<int>(menu.items.size());
        // The entry keeps a pointer to the node, not a copy, so the node vectors must not be
        // changed or reallocated while the entries exist.
        menu.items.push_back(
            MenuEntry{&node, {}, node.icon ? png_of(*node.icon) : std::vector<guint8>{}});
        // The parent is looked up by index each time because push_back may reallocate items and
        // would invalidate a reference held across it.
        menu.items[parent].children.push_back(id);
        flatten(menu, id, node.children);
    }
}

}  // namespace

// Replaces the whole menu and renumbers it from scratch, so an id from an earlier layout may now
// mean another entry. menu.revision is not touched here.
void set_menu(TrayMenu& menu, std::vector<TrayMenuItem> nodes) {
    // The nodes move into the menu before flattening because the entries point into menu.nodes.
    // From here until the clear, the old entries point at destroyed nodes.
    menu.nodes = std::move(nodes);
    menu.items.clear();
    // Entry 0 is the root that parents the top-level nodes. It has no node behind it, which is why
    // other functions test node for null.
    menu.items.push_back(MenuEntry{});
    flatten(menu, 0, menu.nodes);
}

namespace {

// An empty list of names asks for every property.
bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const std::string& n : names) {
        if (n == name) return true;
    }
    return false;
}

// Builds a floating a{sv} for one entry. The id must already have passed known, since it indexes
// items directly. The root has no node, so it can only yield children-display.
GVariant* item_properties(const TrayMenu& menu, int id, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const MenuEntry& item = menu.items[id];
    // Takes over the floating value either way: the builder absorbs it, or it is released when the
    // name was not asked for.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&props, "{sv}", name, value);
        } else {
            take_variant(value);  // a property not asked for: the new value is dropped
        }
    };
    if (item.node && item.node->separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
    } else if (item.node) {
        add("label", g_variant_new_string(item.node->label.c_str()));
        add("enabled", g_variant_new_boolean(item.node->enabled));
        add("visible", g_variant_new_boolean(TRUE));
        // A missing checked value means the entry is no check item and gets neither toggle
        // property; a present false still gives toggle-state 0.
        if (item.node->checked) {
            add("toggle-type", g_variant_new_string("checkmark"));
            add("toggle-state", g_variant_new_int32(*item.node->checked ? 1 : 0));
        }
        if (!item.icon_png.empty()) {
            add("icon-data", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.icon_png.data(),
                                                       item.icon_png.size(), 1));
        }
    }
    if (!item.children.empty()) add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
}

// Builds the (id, properties, children) tree by recursion. Depth 0 stops at this entry, and a
// negative depth stays at -1 and so never runs out. With depth 1 from the root, the top-level
// entries appear with empty child lists, yet those with children still carry children-display.
GVariant* layout(const TrayMenu& menu, int id, int depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
        for (int child : menu.items[id].children) {
            g_variant_builder_add(&children, "v",
                                  layout(menu, child, depth < 0 ? -1 : depth - 1, names));
        }
    }
    // The "@" inserts the finished property dictionary as it is, while "av" takes the builder and
    // ends it, so children must not be used afterwards.
    return g_variant_new("(i@a{sv}av)", id, item_properties(menu, id, names), &children);
}

std::vector<std::string> strings_of(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, as);
    const gchar* s = nullptr;
    // "&s" lends a pointer into the variant; emplace_back copies the text, so the result may
    // outlive it.
    while (g_variant_iter_next(&iter, "&s", &s))
        out.emplace_back(s);
    return out;
}

bool known(const TrayMenu& menu, gint32 id) {
    // The sign is tested first because a negative id cast to size_t would become a huge number.
    // With five entries, 0 to 4 pass.
    return id >= 0 && static_cast<std::size_t>(id) < menu.items.size();
}

// The identifier reported for a click on `id`, or empty when the entry reports nothing.
std::string clicked_item(const TrayMenu& menu, gint32 id, const char* event_id) {
    if (!known(menu, id) || std::string(event_id) != "clicked") return {};
    const TrayMenuItem* node = menu.items[id].node;
    // The root, separators and disabled entries report nothing, even if a client sends a click for
    // them.
    if (!node || node->separator || !node->enabled) return {};
    return node->id;
}

// Replies and returns an empty click list, so a handler can finish in one statement. Replying uses
// up the invocation, so it must happen exactly once per call.
std::vector<std::string> answer(GDBusMethodInvocation* invocation, GVariant* value) {
    g_dbus_method_invocation_return_value(invocation, value);
    return {};
}

std::vector<std::string> refuse(GDBusMethodInvocation* invocation, const char* message) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               message);
    return {};
}

}  // namespace

// The parsed description sits in a static built on the first call, so later calls reuse it and the
// returned pointer does not depend on any one menu.
GDBusInterfaceInfo* menu_interface() {
    static const NodeInfoRef info(kMenuXml);
    return info.interface("com.canonical.dbusmenu");
}

// Returns a new floating value, or null for a name the interface does not have.
GVariant* menu_property(const std::string& name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// Answers one D-Bus call and returns the identifiers of clicked items for the caller to act on.
// The list can hold empty strings, which stand for events that report nothing, and queries return
// an empty list. Each branch also checks the parameter type, so the unpacking inside it can rely
// on the signature.
std::vector<std::string> on_menu_call(const TrayMenu& menu, const std::string& method,
                                      GVariant* params, GDBusMethodInvocation* invocation) {
    if (method == "GetLayout" && g_variant_is_of_type(params, G_VARIANT_TYPE("(iias)"))) {
        gint32 parent = 0, depth = 0;
        g_variant_get_child(params, 0, "i", &parent);
        g_variant_get_child(params, 1, "i", &depth);
        GVariantPtr names = take_variant(g_variant_get_child_value(params, 2));
        // layout indexes items without checking, so the id has to be tested before it is called.
        if (!known(menu, parent)) return refuse(invocation, "unknown menu item");
        GVariant* tree = layout(menu, parent, depth, strings_of(names.get()));
        return answer(invocation, g_variant_new("(u@(ia{sv}av))", menu.revision, tree));
    }
    if (method == "GetGroupProperties" && g_variant_is_of_type(params, G_VARIANT_TYPE("(aias)"))) {
        GVariantPtr ids = take_variant(g_variant_get_child_value(params, 0));
        GVariantPtr names_v = take_variant(g_variant_get_child_value(params, 1));
        std::vector<std::string> names = strings_of(names_v.get());
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) {
            // Unknown ids are left out of the reply instead of failing the whole request.
            if (known(menu, id)) {
                g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(menu, id, names));
            }
        }
        return answer(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    }
    if (method == "GetProperty" && g_variant_is_of_type(params, G_VARIANT_TYPE("(is)"))) {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        if (!known(menu, id)) return refuse(invocation, "unknown menu item");
        // Asking for just this one name reuses the filter in item_properties, so the dictionary
        // holds at most one property.
        GVariantPtr props = take_variant(item_properties(menu, id, {name}));
        GVariantPtr value = take_variant(g_variant_lookup_value(props.get(), name, nullptr));
        // Also reached for a valid name this entry lacks, such as toggle-state on an entry that is
        // no check item.
        if (!value) return refuse(invocation, "unknown property");
        return answer(invocation, g_variant_new("(v)", value.get()));
    }
    if (method == "Event" && g_variant_is_of_type(params, G_VARIANT_TYPE("(isvu)"))) {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get_child(params, 0, "i", &id);
        g_variant_get_child(params, 1, "&s", &event_id);
        if (!known(menu, id)) return refuse(invocation, "unknown menu item");
        std::vector<std::string> clicked{clicked_item(menu, id, event_id)};
        // Event has no output arguments, so a null value sends an empty reply. It goes out before
        // the click is returned to the caller.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return clicked;
    }
    if (method == "EventGroup" && g_variant_is_of_type(params, G_VARIANT_TYPE("(a(isvu))"))) {
        GVariantPtr events = take_variant(g_variant_get_child_value(params, 0));
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::string> clicked;
        GVariantIter iter;
        g_variant_iter_init(&iter, events.get());
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, &data, &timestamp)) {
            // "v" hands out a new reference on each round; owning it here releases it on the
            // continue path too.
            const GVariantPtr unused(data);
            if (!known(menu, id)) {
                // An unknown id does not stop the batch: for events on 2 and 99 in a five-entry
                // menu, 2 is handled and 99 is listed in idErrors.
                g_variant_builder_add(&errors, "i", id);
                continue;
            }
            clicked.push_back(clicked_item(menu, id, event_id));
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        return clicked;
    }
    if (method == "AboutToShow" && g_variant_is_of_type(params, G_VARIANT_TYPE("(i)"))) {
        // set_menu has already built every entry, so nothing is filled in on opening and no update
        // is announced.
        return answer(invocation, g_variant_new("(b)", FALSE));
    }
    if (method == "AboutToShowGroup" && g_variant_is_of_type(params, G_VARIANT_TYPE("(ai)"))) {
        GVariantPtr ids = take_variant(g_variant_get_child_value(params, 0));
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter iter;
        g_variant_iter_init(&iter, ids.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (!known(menu, id)) g_variant_builder_add(&errors, "i", id);
        }
        // The first array, updatesNeeded, is always empty for the same reason as in AboutToShow;
        // an empty array needs its element type spelled out. The second lists the unknown ids.
        return answer(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_builder_end(&errors)));
    }
    // Reached by a method name not handled above and by a known name whose parameters have another
    // type. Without this reply the client would be left waiting.
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return {};
}

}  // namespace corvala::gtk::desktop::detail
