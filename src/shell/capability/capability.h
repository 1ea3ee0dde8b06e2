// The capability set: which page calls go through, for which window and which page origin.
//
// A capability record (desktop/capabilities/main.json, embedded at build time) names the
// windows, whether local pages are admitted, the remote origin patterns and the permissions it
// grants. At start the record is resolved into allow entries, one per command and execution
// context; every page call is then checked against them with the calling frame's real Origin
// header and the calling window's label.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/result.h"
#include "shell/url/url.h"

namespace corvala::capability {

// ---- The capability record ---------------------------------------------------------------

// One granted permission, as written in the record: its identifier ("dialog:default") and,
// for a service with a URL scope, the allowed and denied URL patterns.
struct PermissionGrant {
    std::string identifier;
    std::vector<std::string> allow_urls;
    std::vector<std::string> deny_urls;
};

struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;   // window-label patterns
    std::vector<std::string> webviews;  // web-view label patterns; empty: every web view
    bool local = false;                 // pages of the local asset origin admitted
    std::vector<std::string> remote_urls;
    std::vector<PermissionGrant> permissions;
};

// Reads a capability record from its JSON text. Every malformed or unexpected field is an
// error naming the field; nothing throws.
Result<Capability> parse_capability(std::string_view json_text);

// The JSON text of the record "main", as embedded into the program at build time.
std::string_view embedded_main_capability_json();

// The record "main", read from the embedded text.
Result<Capability> main_capability();

// ---- The permission table ----------------------------------------------------------------

// A permission of a service and the full names of the commands it opens
// ("plugin:window|maximize").
struct Permission {
    std::string identifier;  // "core:window:allow-maximize"
    std::vector<std::string> commands;
};

// Every permission the shell knows, in table order (the nine core defaults first).
const std::vector<Permission>& permission_table();

// A permission set: an identifier standing for several permissions of the table.
// "core:default" stands for the nine core "default" permissions.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};
const std::vector<PermissionSet>& permission_sets();

// The commands opened by a permission or a permission set, in table order; an error for an
// identifier that names neither.
Result<std::vector<std::string>> commands_of(std::string_view permission);

// The service part of a permission identifier: "opener" for "opener:default",
// "core:window" for "core:window:allow-maximize".
std::string_view service_of(std::string_view permission);

// The command that reports the shell's version (one of core:app's defaults).
inline constexpr std::string_view kShellVersionCommand = "plugin:app|shell_version";

// ---- Resolution --------------------------------------------------------------------------

// A remote origin pattern, parsed once: a page matches when its origin has exactly this
// scheme, host and port.
struct RemotePattern {
    std::string text;  // as written in the record
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
};

// An execution context of an allow entry: the pages it admits, those of the local asset
// origin or those of one remote origin pattern.
struct AdmittedOrigin {
    bool local = false;
    RemotePattern remote;  // when !local
};

struct AllowEntry {
    std::string command;
    AdmittedOrigin context;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// A URL scope of a service (the opener's): URLs matching a deny pattern are refused, the
// others must match an allow pattern.
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Resolved {
    std::vector<AllowEntry> entries;                                       // in resolution order
    std::unordered_map<std::string, std::vector<std::size_t>> by_command;  // indices
    std::map<std::string, UrlScope, std::less<>> scopes;                   // by service ("opener")
    // The client's own page commands (exact names): they carry no permission of their own and
    // are open wherever any entry fits.
    std::vector<std::string> own_commands;
};

// Resolves a capability: for each permission in order and each of its commands, one entry
// for the local context (when local pages are admitted), then one per remote pattern in
// list order. Unknown permissions and remote patterns that are not bare special-scheme
// origins are errors. `own_commands` are the client's own page commands, as the client
// names them.
Result<Resolved> resolve(const Capability& capability, std::vector<std::string> own_commands);

// ---- The check on every page call --------------------------------------------------------

// The calling frame, as the page bridge sees it: the request's Origin header value.
struct Caller {
    std::string origin;
};

// Whether page calls from the frame `caller` in window `window_label` are heard at all, with
// `top_origin` the origin of the window's top-level document (the one the web view last
// committed, written as an Origin header writes it): the window must match, and both the
// calling frame and the top-level document must fit an execution context of the capability
// (a product page framed by another site gets nothing). Decided before a call's text is read;
// check() then decides the command.
Status check_caller(const Resolved& resolved, std::string_view window_label, const Caller& caller,
                    const Caller& top);

// Whether a page call of `command` from window `window_label` and the frame `caller` goes
// through. A refusal's description names the command and the reason.
Status check(const Resolved& resolved, std::string_view command, std::string_view window_label,
             const Caller& caller);

// Whether the opener may open `url`: the URL must parse, its serialisation must match the
// opener's scope, and a mailto: URL must not ask the mail program to attach files.
Status check_opener_url(const Resolved& resolved, std::string_view url);

// Whether a parsed mailto: URL names a header field "attach" or "attachment" (in any letter
// case, also percent-encoded), which mail programs take as files to attach.
bool asks_for_attachment(const url::Url& url);

// Glob matching of a pattern against text, where "*" matches any run of characters
// (including none) and every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvala::capability
