// Resolving a capability record into allow entries.
#include "shell/capability/capability.h"
#include "shell/url/url.h"

namespace corvala::capability {
namespace {

// A remote pattern must be a bare origin of a special scheme: scheme, host and optional port,
// an empty or "/" path and nothing else. Pages are matched by their origin only, so anything
// more could not be honoured.
Result<RemotePattern> parse_remote_pattern(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed) return make_error("remote URL pattern \"" + text + "\" is not a valid URL");
    const bool root_path =
        !parsed->opaque &&
        (parsed->path.empty() || (parsed->path.size() == 1 && parsed->path[0].empty()));
    if (!parsed->is_special() || parsed->scheme == "file" || !parsed->host_ ||
        parsed->host_->empty() || !parsed->user.empty() || !parsed->pass.empty() || !root_path ||
        parsed->query || parsed->fragment)
        return make_error("remote URL pattern \"" + text +
                          "\" must be a bare origin (scheme, host and optional port)");
    return RemotePattern{text, parsed->scheme, *parsed->host_, parsed->port_};
}

}  // namespace

Result<Resolved> resolve(const Capability& capability, std::vector<std::string> own_commands) {
    std::vector<AdmittedOrigin> contexts;
    if (capability.local) contexts.push_back(AdmittedOrigin{true, {}});
    for (const std::string& text : capability.remote_urls) {
        auto pattern = parse_remote_pattern(text);
        if (!pattern)
            return make_error("capability " + capability.identifier + ": " +
                              pattern.error().description());
        contexts.push_back(AdmittedOrigin{false, std::move(*pattern)});
    }

    Resolved resolved;
    resolved.own_commands = std::move(own_commands);
    for (const PermissionGrant& grant : capability.permissions) {
        auto commands = commands_of(grant.identifier);
        if (!commands)
            return make_error("capability " + capability.identifier + ": " +
                              commands.error().description());
        for (const std::string& command : *commands) {
            for (const AdmittedOrigin& context : contexts) {
                resolved.by_command[command].push_back(resolved.entries.size());
                resolved.entries.push_back(
                    AllowEntry{command, context, capability.windows, capability.webviews});
            }
        }
        if (!grant.allow_urls.empty() || !grant.deny_urls.empty()) {
            UrlScope& scope = resolved.scopes[std::string(service_of(grant.identifier))];
            scope.allow.insert(scope.allow.end(), grant.allow_urls.begin(), grant.allow_urls.end());
            scope.deny.insert(scope.deny.end(), grant.deny_urls.begin(), grant.deny_urls.end());
        }
    }
    return resolved;
}

}  // namespace corvala::capability
