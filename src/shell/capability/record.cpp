// Reading a capability record from its JSON text.
#include <initializer_list>

#include "shell/capability/capability.h"
#include "shell/json.h"

namespace corvala::capability {
namespace {

Status only_keys(const Json& object, std::string_view where,
                 std::initializer_list<std::string_view> known) {
    for (const auto& item : object.items()) {
        bool found = false;
        for (std::string_view key : known)
            found = found || item.key() == key;
        if (!found)
            return make_error(std::string(where) + ": unknown field \"" + item.key() + "\"");
    }
    return {};
}

Result<std::vector<std::string>> string_list(const Json& value, const std::string& where) {
    if (!value.is_array()) return make_error(where + " must be a list of strings");
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string()) return make_error(where + " must be a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A list of URL patterns, written as [{"url": "mailto:*"}, ...].
Result<std::vector<std::string>> url_list(const Json& value, const std::string& where) {
    if (!value.is_array()) return make_error(where + " must be a list of {\"url\": ...} entries");
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_object() || item.size() != 1 || !item.contains("url") ||
            !item["url"].is_string())
            return make_error(where + " must be a list of {\"url\": ...} entries");
        out.push_back(item["url"].get<std::string>());
    }
    return out;
}

Result<PermissionGrant> read_grant(const Json& value, std::size_t index) {
    const std::string where = "permissions[" + std::to_string(index) + "]";
    if (value.is_string()) return PermissionGrant{value.get<std::string>(), {}, {}};
    if (!value.is_object())
        return make_error(where + " must be an identifier or an object with an identifier");
    if (Status keys = only_keys(value, where, {"identifier", "allow", "deny"}); !keys)
        return keys.error();
    auto id = value.find("identifier");
    if (id == value.end() || !id->is_string() || id->get<std::string>().empty())
        return make_error(where + ".identifier must be a non-empty string");
    PermissionGrant grant{id->get<std::string>(), {}, {}};
    if (auto allow = value.find("allow"); allow != value.end()) {
        auto urls = url_list(*allow, where + ".allow");
        if (!urls) return urls.error();
        grant.allow_urls = std::move(*urls);
    }
    if (auto deny = value.find("deny"); deny != value.end()) {
        auto urls = url_list(*deny, where + ".deny");
        if (!urls) return urls.error();
        grant.deny_urls = std::move(*urls);
    }
    return grant;
}

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
    const Json doc = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (doc.is_discarded()) return make_error("capability record: not valid JSON");
    if (!doc.is_object()) return make_error("capability record: not a JSON object");
    if (Status keys = only_keys(
            doc, "capability record",
            {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
        !keys)
        return keys.error();

    Capability cap;
    auto id = doc.find("identifier");
    if (id == doc.end() || !id->is_string() || id->get<std::string>().empty())
        return make_error("capability record: identifier must be a non-empty string");
    cap.identifier = id->get<std::string>();
    const std::string where = "capability " + cap.identifier + ": ";

    if (auto description = doc.find("description"); description != doc.end()) {
        if (!description->is_string()) return make_error(where + "description must be a string");
        cap.description = description->get<std::string>();
    }

    auto windows = doc.find("windows");
    if (windows == doc.end()) return make_error(where + "windows missing");
    auto window_list = string_list(*windows, where + "windows");
    if (!window_list) return window_list.error();
    cap.windows = std::move(*window_list);

    if (auto webviews = doc.find("webviews"); webviews != doc.end()) {
        auto list = string_list(*webviews, where + "webviews");
        if (!list) return list.error();
        cap.webviews = std::move(*list);
    }

    if (auto local = doc.find("local"); local != doc.end()) {
        if (!local->is_boolean()) return make_error(where + "local must be true or false");
        cap.local = local->get<bool>();
    }

    if (auto remote = doc.find("remote"); remote != doc.end()) {
        if (!remote->is_object()) return make_error(where + "remote must be an object");
        if (Status keys = only_keys(*remote, where + "remote", {"urls"}); !keys)
            return keys.error();
        if (auto urls = remote->find("urls"); urls != remote->end()) {
            auto list = string_list(*urls, where + "remote.urls");
            if (!list) return list.error();
            cap.remote_urls = std::move(*list);
        }
    }

    auto permissions = doc.find("permissions");
    if (permissions == doc.end() || !permissions->is_array())
        return make_error(where + "permissions must be a list");
    for (std::size_t i = 0; i < permissions->size(); ++i) {
        auto grant = read_grant((*permissions)[i], i);
        if (!grant) return make_error(where + grant.error().description());
        cap.permissions.push_back(std::move(*grant));
    }
    return cap;
}

Result<Capability> main_capability() {
    return parse_capability(embedded_main_capability_json());
}

}  // namespace corvala::capability
