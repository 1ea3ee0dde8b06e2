// The check every page call passes before it reaches a command.
#include <algorithm>

#include "corvala/settings.h"
#include "shell/ascii.h"
#include "shell/capability/capability.h"
#include "shell/url/percent_encode.h"
#include "shell/url/url.h"

namespace corvala::capability {
namespace {

// The calling frame's origin, classified once per call.
struct CallerOrigin {
    // Excludes `tuple`: classify returns as soon as it sets this, so a remote pattern is never
    // compared with the local origin.
    bool local = false;
    bool tuple = false;  // a special-scheme tuple origin; the fields below are set
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
};

// Both flags stay false for whatever is not recognised, an empty header included, and such an
// origin fits no context.
CallerOrigin classify(const Caller& caller) {
    CallerOrigin origin;
    if (caller.origin == settings::kLocalOrigin) {
        origin.local = true;
        return origin;
    }
    // An Origin header holds a serialised origin and nothing else. Text that is not exactly
    // the serialisation of its own parsed origin (a path, user info, upper case, a default
    // port, stray whitespace) did not come from the web view and matches nothing; so do
    // "file:" URLs and non-special schemes, whose origins are opaque.
    auto parsed = url::parse(caller.origin);
    if (!parsed || !parsed->is_special() || parsed->scheme == "file" || !parsed->host_ ||
        parsed->origin() != caller.origin)
        return origin;
    origin.tuple = true;
    origin.scheme = parsed->scheme;
    origin.host = *parsed->host_;
    origin.port = parsed->port_;
    return origin;
}

// Plain equality, no wildcards: a pattern with host example.com and no port admits neither
// sub.example.com nor example.com on port 8443.
bool context_fits(const AdmittedOrigin& context, const CallerOrigin& caller) {
    if (context.local) return caller.local;
    return caller.tuple && context.remote.scheme == caller.scheme &&
           context.remote.host == caller.host && context.remote.port == caller.port;
}

bool window_fits(const AllowEntry& entry, std::string_view label) {
    for (const std::string& pattern : entry.windows)
        if (glob_match(pattern, label)) return true;
    return false;
}

std::string refusal(std::string_view command, std::string_view reason) {
    std::string message = "command ";
    message.append(command).append(" not allowed ").append(reason);
    return message;
}

}  // namespace

// Keeps one point to go back to, the latest star. On a mismatch that star takes one more character
// and matching resumes behind it; earlier stars need no second try, so there is no recursion.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, or a "*" in the text would pair with the pattern's
        // star as a single character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // With pattern "a*bc" and text "abbc", the first "b" matches, then "c" meets the
            // second "b": p returns to 2, t becomes 2, and "bc" matches to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty run, so "main*" matches "main"; any other leftover character
    // makes the match fail.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Status check(const Resolved& resolved, std::string_view command, std::string_view window_label,
             const Caller& caller) {
    const CallerOrigin origin = classify(caller);
    // Set by `fits` as a side effect and used only to choose the refusal's wording: wrong window,
    // or right window with the wrong origin.
    bool window_matched = false;
    auto fits = [&](const AllowEntry& entry) {
        if (!window_fits(entry, window_label)) return false;
        window_matched = true;
        return context_fits(entry.context, origin);
    };

    if (std::find(resolved.own_commands.begin(), resolved.own_commands.end(), command) !=
        resolved.own_commands.end()) {
        // The client's own commands are open wherever any entry of the capability fits.
        for (const AllowEntry& entry : resolved.entries)
            if (fits(entry)) return {};
        // Without entries no window can have matched, and the message below would wrongly blame
        // the window.
        if (resolved.entries.empty()) return make_error(refusal(command, "by the capability"));
    } else {
        auto found = resolved.by_command.find(std::string(command));
        if (found == resolved.by_command.end())
            return make_error(refusal(command, "by the capability"));
        // by_command holds positions in `entries`, so that vector must not be reordered or trimmed
        // without rebuilding the index.
        for (std::size_t index : found->second)
            if (fits(resolved.entries[index])) return {};
    }

    if (!window_matched)
        return make_error(refusal(command, "for window " + std::string(window_label)));
    return make_error(
        refusal(command, "for origin " + (caller.origin.empty() ? "(none)" : caller.origin)));
}

Status check_caller(const Resolved& resolved, std::string_view window_label, const Caller& caller,
                    const Caller& top_document) {
    const CallerOrigin frame = classify(caller);
    const CallerOrigin top = classify(top_document);
    bool window_matched = false, frame_fits = false, top_fits = false;
    // Frame and top document may be admitted by different entries, say a local one and a remote
    // one, as long as both entries fit the window.
    for (const AllowEntry& entry : resolved.entries) {
        if (!window_fits(entry, window_label)) continue;
        window_matched = true;
        frame_fits = frame_fits || context_fits(entry.context, frame);
        top_fits = top_fits || context_fits(entry.context, top);
        if (frame_fits && top_fits) return {};
    }
    const auto shown = [](const std::string& origin) {
        return origin.empty() ? std::string("(none)") : origin;
    };
    if (!window_matched)
        return make_error("page calls not allowed for window " + std::string(window_label));
    if (!frame_fits) return make_error("page calls not allowed for origin " + shown(caller.origin));
    // Reached only when the frame fits and the top document does not, as the loop returns once
    // both fit.
    return make_error("page calls not allowed inside a page of " + shown(top_document.origin));
}

Status check_opener_url(const Resolved& resolved, std::string_view url_text) {
    auto scope = resolved.scopes.find("opener");
    if (scope == resolved.scopes.end())
        return make_error("opening URLs is not allowed: the opener has no URL scope");
    auto parsed = url::parse(url_text);
    if (!parsed)
        return make_error("URL \"" + std::string(url_text) +
                          "\" not allowed by the opener scope: not a valid URL");
    // Patterns are matched against the serialised URL, not the caller's text, so a scheme typed in
    // upper case still meets a lower-case pattern.
    const std::string href = parsed->href();
    // Deny patterns go first: a URL that matches both lists is refused.
    for (const std::string& pattern : scope->second.deny)
        if (glob_match(pattern, href))
            return make_error("URL " + href + " denied by the opener scope");
    bool allowed = false;
    for (const std::string& pattern : scope->second.allow)
        allowed = allowed || glob_match(pattern, href);
    if (!allowed) return make_error("URL " + href + " not allowed by the opener scope");
    // Applies even to a mail link that the allow list admits.
    if (asks_for_attachment(*parsed))
        return make_error("URL " + href + " refused: a mail link may not ask for attachments");
    return {};
}

bool asks_for_attachment(const url::Url& url) {
    if (url.scheme != "mailto" || !url.query) return false;
    std::string_view rest = *url.query;
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view field = rest.substr(0, amp);
        // Decoding follows the split at "&" and "=", so an encoded separator stays part of the
        // name. "%41ttach=x" gives "%41ttach", then "Attach", then "attach"; a field without "="
        // counts as a name in full.
        std::string name = ascii::lower(url::percent_decode(field.substr(0, field.find('='))));
        const auto first = name.find_first_not_of(" \t");
        // A name of blanks only is erased whole here; on the empty string the next line's npos + 1
        // wraps to 0, which erases nothing.
        name.erase(0, first == std::string::npos ? name.size() : first);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name == "attach" || name == "attachment") return true;
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace corvala::capability
