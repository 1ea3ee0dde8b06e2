#include "shell/commands/resources.h"

#include <cstdio>

#include "shell/json_text.h"

namespace corvala::commands {

namespace {

constexpr std::string_view kItemPrefix = "corvala-page-item:";
constexpr std::string_view kTrayPrefix = "corvala-page-tray:";

// Takes a page tray off the desktop and out of the table. The icon goes even when the
// desktop reports a failure: nothing is left that could reach it again.
void remove_tray_icon(App& app, ResourceId rid) {
    auto& entries = resource_table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end()) return;
    if (const auto* tray = std::get_if<TrayRecord>(&it->second.value); tray && app.has_backend()) {
        (void)app.remove_tray(native_tray_id(rid));
        if (tray->menu) app.backend().menu_release(*tray->menu);
    }
    entries.erase(it);
}

// Everything the pages a page-gone report ends had made.
void release_pages(App& app, const std::string& webview, PageGeneration last) {
    std::vector<ResourceId> gone;
    for (const auto& [rid, entry] : resource_table(app).entries)
        if (entry.page.gone_with(webview, last)) gone.push_back(rid);
    for (ResourceId rid : gone)
        release_resource(app, rid);
}

}  // namespace

std::string native_item_id(ResourceId rid) {
    return std::string(kItemPrefix) + std::to_string(rid);
}
std::string native_tray_id(ResourceId rid) {
    return std::string(kTrayPrefix) + std::to_string(rid);
}

std::optional<ResourceId> item_of_native(std::string_view id) {
    if (!id.starts_with(kItemPrefix)) return std::nullopt;
    id.remove_prefix(kItemPrefix.size());
    if (id.empty() || id.size() > 20) return std::nullopt;
    ResourceId rid = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        rid = rid * 10 + static_cast<ResourceId>(c - '0');
    }
    return rid;
}

void manage_resources(App& app) {
    app.manage(ResourceTable{});
    app.on_page_gone(release_pages);
}

ResourceTable& resource_table(App& app) {
    return app.state<ResourceTable>();
}

Result<ResourceId> add_resource(App& app, const Invoke& invoke,
                                std::variant<Image, MenuRecord, TrayRecord> value) {
    ResourceTable& t = resource_table(app);
    const PageRef page = invoke.page();
    std::size_t owned = 0;
    std::uint64_t image_bytes = 0;
    for (const auto& [rid, entry] : t.entries) {
        if (entry.page != page) continue;
        ++owned;
        if (const auto* image = std::get_if<Image>(&entry.value)) image_bytes += image->rgba.size();
    }
    if (owned >= kMaxResourcesPerPage)
        return make_error("too many resources: close some before creating more");
    if (const auto* image = std::get_if<Image>(&value);
        image && image_bytes + image->rgba.size() > kMaxImageBytesPerPage)
        return make_error("too many image bytes: a page may hold " +
                          std::to_string(kMaxImageBytesPerPage >> 20) +
                          " MiB of image pixels; its images hold " + std::to_string(image_bytes) +
                          " bytes and this one " + std::to_string(image->rgba.size()) +
                          "; close some before creating more");
    ResourceId rid = t.next++;
    t.entries.emplace(rid, Resource{page, std::move(value)});
    return rid;
}

Result<Resource*> owned_resource(App& app, const Invoke& invoke, ResourceId rid) {
    auto& entries = resource_table(app).entries;
    auto it = entries.find(rid);
    if (it == entries.end() || it->second.page != invoke.page())
        return make_error("resource not found: " + std::to_string(rid));
    return &it->second;
}

Result<ResourceId> item_ref(const Invoke& invoke, const Json& value, std::string_view name) {
    if (value.is_number_unsigned()) return value.get<ResourceId>();
    if (value.is_array() && !value.empty() && value[0].is_number_unsigned())
        return value[0].get<ResourceId>();
    return invalid_arg(invoke, name, invalid_type(value, "a resource id or [rid, kind]"));
}

void release_resource(App& app, ResourceId rid) {
    auto& t = resource_table(app);
    auto it = t.entries.find(rid);
    if (it == t.entries.end()) return;
    if (std::holds_alternative<TrayRecord>(it->second.value)) return remove_tray_icon(app, rid);
    for (auto& [other, entry] : t.entries)
        if (auto* tray = std::get_if<TrayRecord>(&entry.value); tray && tray->menu_rid == rid)
            tray->menu_rid.reset();
    std::vector<std::string> bare;
    for (auto shown = t.window_menus.begin(); shown != t.window_menus.end();) {
        if (shown->second.menu == rid) {
            if (app.has_backend()) app.backend().menu_release(shown->second.handle);
            bare.push_back(shown->first);
            shown = t.window_menus.erase(shown);
        } else {
            ++shown;
        }
    }
    t.entries.erase(rid);
    // A window whose page menu bar went gets the client's own back, with its shortcuts.
    for (const std::string& window : bare)
        if (auto restored = app.restore_own_menu(window); !restored)
            std::fprintf(stderr, "corvala: the menu bar of %s: %s\n", window.c_str(),
                         restored.error().description().c_str());
}

void deliver_to_page(App& app, const Resource& resource, std::optional<std::uint64_t> handler,
                     std::string_view event, const Json& payload) {
    if (!app.has_backend()) return;
    if (handler) {
        Event e{std::string(event), 0, to_json_text(payload)};
        (void)app.backend().eval(resource.page.webview, delivery_script(*handler, e));
    } else {
        // Each window holds one web view with the window's label.
        (void)app.emit_to(resource.page.webview, event, payload);
    }
}

}  // namespace corvala::commands
