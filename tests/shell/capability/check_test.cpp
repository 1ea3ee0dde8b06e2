/*
 * Pins down which page may call which command from which window, and which URLs may be handed to
 * the opener. Most tests share one Resolved, built from the main capability and the client's own
 * command names; others resolve a small capability of their own or use a default Resolved, which
 * must refuse everything asked of it. A command passes check when command, window label and origin
 * are all admitted, while check_caller judges the calling frame and the top document without a
 * command. The refusal texts are part of the contract and are compared too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvala/settings.h"
#include "shell/capability/capability.h"

namespace corvala::capability {
namespace {

// The client's own commands as the client hands them to the resolution.
const std::vector<std::string> kClientCommands = {"set_export_progress", "clear_export_progress",
                                                  "prevent_sleep", "allow_sleep"};

// The static is built on first use and shared afterwards. EXPECT is used because ASSERT needs a
// function returning void, so failure falls back to an empty Resolved, and a load error is
// reported in whichever test asks first.
const Resolved& main_resolved() {
    static const Resolved resolved = [] {
        auto cap = main_capability();
        EXPECT_TRUE(cap.ok());
        auto r = resolve(cap.ok() ? *cap : Capability{}, kClientCommands);
        EXPECT_TRUE(r.ok());
        return r.ok() ? std::move(r).value() : Resolved{};
    }();
    return resolved;
}

struct OriginCase {
    std::string origin;
    bool admitted;  // the capability admits pages of this origin
};

struct CommandCase {
    std::string command;
    bool open;  // the capability (or the own-command rule) opens this command
};

TEST(Check, CapabilityMatrix) {
    const std::vector<OriginCase> origins = {
        {settings::kRemoteOrigin, true},
        {settings::kWwwOrigin, true},
        {settings::kStaffOrigin, true},
        {settings::kLocalOrigin, true},
        {"http://corvala.app", false},
        {"https://evil.corvala.app", false},
        {"https://corvala.app:8443", false},
        {"https://example.com", false},
        {"null", false},
        {"", false},
        {"https://corvala.app.evil.com", false},
        {"https://corvala.app@evil.com", false},
        {"https://evil.com@corvala.app", false},
        {"https://evil.com#@corvala.app", false},
        {"https://corvala.app.", false},
        {"https://corvala.app%2e", false},
        {"https://corvala.app:443", false},  // not how an Origin header is written
        {"https://corva\tla.app", false},
        {" https://corvala.app", false},
        {"HTTPS://CORVALA.APP", false},  // Origin headers are always lower case
        {"https://corvala.app/", false},
        {"https://corvala.app/studio?x#y", false},
        {"wss://corvala.app", false},
        {"file:///", false},
        {"corvala-app://localhost/", false},
        {"CORVALA-APP://localhost", false},
        {"corvala-app://localhost.evil.com", false},
        {"corvala://p/studio", false},
        {std::string("https://corvala.app\0", 20), false},
    };
    // The closed names include commands of services that have open ones, such as window and
    // opener, so a match on the service alone would fail here. Changed letter case and the empty
    // name are refused as well.
    const std::vector<CommandCase> commands = {
        {"plugin:window|maximize", true},
        {"plugin:notification|notify", true},
        {"plugin:app|shell_version", true},
        {"set_export_progress", true},
        {"allow_sleep", true},
        {"plugin:global-shortcut|register", false},
        {"plugin:window|set_position", false},
        {"plugin:window|close", false},
        {"plugin:deep-link|get_current", false},
        {"plugin:clipboard-manager|read_image", false},
        {"plugin:opener|open_path", false},
        {"plugin:window|Maximize", false},
        {"Set_Export_Progress", false},
        {"", false},
    };
    // Labels are compared exactly, so other letter case or a trailing blank makes a different
    // window.
    const std::vector<std::pair<std::string, bool>> windows = {
        {"main", true}, {"other", false}, {"Main", false}, {"", false}, {"main ", false}};

    for (const OriginCase& origin : origins) {
        for (const CommandCase& command : commands) {
            for (const auto& [label, window_admitted] : windows) {
                // No part makes up for another. Of 29 * 14 * 5 = 2030 combinations, 20 are
                // expected to pass: four origins, five commands, one window.
                const bool expected = origin.admitted && command.open && window_admitted;
                Status status = check(main_resolved(), command.command, label, {origin.origin});
                EXPECT_EQ(status.ok(), expected)
                    << "origin \"" << origin.origin << "\" command " << command.command
                    << " window \"" << label << "\"";
                if (!status.ok()) {
                    // The command is named whichever part caused the refusal. For the empty
                    // command the text sought is "command  not allowed", with two blanks.
                    EXPECT_NE(status.error().description().find("command " + command.command +
                                                                " not allowed"),
                              std::string::npos)
                        << status.error().description();
                }
            }
        }
    }
}

TEST(Check, ExternalSiteIsRefusedEveryCommand) {
    // Walks the whole permission table, not just what the main capability grants, so it also
    // covers commands that are closed anyway.
    for (const Permission& permission : permission_table())
        for (const std::string& command : permission.commands)
            EXPECT_FALSE(check(main_resolved(), command, "main", {"https://example.com"}).ok())
                << command;
    // The client's own commands are checked separately because they come from resolve's second
    // argument, not from a permission.
    for (const std::string& own : kClientCommands)
        EXPECT_FALSE(check(main_resolved(), own, "main", {"https://example.com"}).ok()) << own;
}

TEST(Check, AdmittedPagesGetEveryGrantedCommand) {
    // Reads the names from the resolved map, so a command granted later is covered without a
    // change here. It catches a command that is listed but still refused for an admitted page.
    for (const auto& [command, indices] : main_resolved().by_command)
        for (const char* origin : {settings::kLocalOrigin, settings::kRemoteOrigin,
                                   settings::kWwwOrigin, settings::kStaffOrigin})
            EXPECT_TRUE(check(main_resolved(), command, "main", {origin}).ok())
                << command << " " << origin;
}

TEST(Check, RefusalNamesCommandAndReason) {
    struct Case {
        std::string command, window, origin, description;
    };
    // The last case is wrong in both window and origin and expects the window to be named, so the
    // window must be judged before the origin. An unknown command reads the same as a known one
    // that isn't granted, and an empty origin is shown as (none).
    const std::vector<Case> cases = {
        {"plugin:window|set_position", "main", settings::kRemoteOrigin,
         "command plugin:window|set_position not allowed by the capability"},
        {"no_such_command", "main", settings::kLocalOrigin,
         "command no_such_command not allowed by the capability"},
        {"plugin:window|maximize", "other", settings::kRemoteOrigin,
         "command plugin:window|maximize not allowed for window other"},
        {"plugin:window|maximize", "main", "https://evil.com",
         "command plugin:window|maximize not allowed for origin https://evil.com"},
        {"prevent_sleep", "main", "", "command prevent_sleep not allowed for origin (none)"},
        {"prevent_sleep", "popup", "https://evil.com",
         "command prevent_sleep not allowed for window popup"},
    };
    for (const Case& c : cases) {
        Status status = check(main_resolved(), c.command, c.window, {c.origin});
        // Stops here on an unexpected success, because the next line reads the error of the
        // status.
        ASSERT_FALSE(status.ok()) << c.description;
        EXPECT_EQ(status.error().description(), c.description);
    }
}

// Page calls are heard only when the calling frame and the window's top-level document are
// both product pages (or the loading page); a product page framed by another site, or any
// frame inside a product page, gets nothing.
TEST(CheckCaller, FrameAndTopDocumentMustBothBeAdmitted) {
    struct Case {
        std::string frame, top, window, refusal;  // refusal empty: admitted
    };
    const std::string remote = settings::kRemoteOrigin, local = settings::kLocalOrigin;
    const std::vector<Case> cases = {
        {remote, remote, "main", ""},
        {remote, local, "main", ""},
        {local, local, "main", ""},
        {settings::kWwwOrigin, remote, "main", ""},
        {remote, settings::kStaffOrigin, "main", ""},
        {remote, "https://example.com", "main",
         "page calls not allowed inside a page of https://example.com"},
        {local, "https://evil.corvala.app", "main",
         "page calls not allowed inside a page of https://evil.corvala.app"},
        {remote, "null", "main", "page calls not allowed inside a page of null"},
        {remote, "", "main", "page calls not allowed inside a page of (none)"},
        {remote, "http://corvala.app", "main",
         "page calls not allowed inside a page of http://corvala.app"},
        {"https://evil.corvala.app", remote, "main",
         "page calls not allowed for origin https://evil.corvala.app"},
        {"null", remote, "main", "page calls not allowed for origin null"},
        {"https://example.com", "https://example.com", "main",
         "page calls not allowed for origin https://example.com"},
        {remote, remote, "other", "page calls not allowed for window other"},
    };
    for (const Case& c : cases) {
        Status status = check_caller(main_resolved(), c.window, {c.frame}, {c.top});
        // An empty refusal text stands for admission, so one field carries both the expected
        // result and the message.
        EXPECT_EQ(status.ok(), c.refusal.empty()) << c.frame << " in " << c.top;
        if (!status.ok()) {
            EXPECT_EQ(status.error().description(), c.refusal);
        }
    }
    // Even the local origin isn't built in: without a resolved capability it is refused like
    // others.
    EXPECT_FALSE(check_caller(Resolved{}, "main", {local}, {local}).ok());
}

// Own commands are opened by resolve, not by check itself. A default Resolved therefore refuses
// them even for the main window and the local origin, with the text used for unknown commands.
TEST(Check, EmptyCapabilityRefusesOwnCommands) {
    Resolved empty;
    Status status = check(empty, "set_export_progress", "main", {settings::kLocalOrigin});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description(),
              "command set_export_progress not allowed by the capability");
}

TEST(Check, OwnCommandsAreExactNames) {
    for (const std::string& own : kClientCommands)
        EXPECT_TRUE(check(main_resolved(), own, "main", {settings::kRemoteOrigin}).ok()) << own;
    // Near misses of own names: letter case, a trailing blank, a hyphen for the underscore, and an
    // own name dressed up as a plugin command.
    for (std::string_view other : {"Set_Export_Progress", "PREVENT_SLEEP", "set_export_progress ",
                                   "", "allow-sleep", "plugin:app|set_export_progress"})
        EXPECT_FALSE(check(main_resolved(), other, "main", {settings::kRemoteOrigin}).ok())
            << other;
}

TEST(Check, WindowPatternsMayBeGlobs) {
    // The initialisers are positional. The false keeps local pages out, as the last expectation
    // shows, and the two empty lists after the permission name are its allow and deny patterns.
    Capability cap{
        "t", "", {"editor-*"}, {}, false, {"https://a.example"}, {{"dialog:default", {}, {}}}};
    auto resolved = resolve(cap, kClientCommands);
    ASSERT_TRUE(resolved.ok());
    EXPECT_TRUE(check(*resolved, "plugin:dialog|open", "editor-1", {"https://a.example"}).ok());
    // The star may match nothing, so "editor-" fits while "editor" lacks the hyphen. The command
    // is an own one that the capability doesn't list; resolve opens it for the windows and origins
    // of the capability.
    EXPECT_TRUE(check(*resolved, "clear_export_progress", "editor-", {"https://a.example"}).ok());
    EXPECT_FALSE(check(*resolved, "plugin:dialog|open", "editor", {"https://a.example"}).ok());
    EXPECT_FALSE(check(*resolved, "plugin:dialog|open", "editor-1", {settings::kLocalOrigin}).ok());
}

TEST(Check, RemotePatternWithPortMatchesOnlyThatPort) {
    Capability cap{
        "t", "", {"main"}, {}, false, {"http://127.0.0.1:8080"}, {{"dialog:default", {}, {}}}};
    auto resolved = resolve(cap, kClientCommands);
    ASSERT_TRUE(resolved.ok());
    EXPECT_TRUE(check(*resolved, "plugin:dialog|open", "main", {"http://127.0.0.1:8080"}).ok());
    // These differ from the pattern in one part each: port missing, other port, other scheme,
    // other host. A name that usually leads to the same address doesn't count as the same origin.
    for (const char* origin : {"http://127.0.0.1", "http://127.0.0.1:8081",
                               "https://127.0.0.1:8080", "http://localhost:8080"})
        EXPECT_FALSE(check(*resolved, "plugin:dialog|open", "main", {origin}).ok()) << origin;
}

TEST(Glob, Matching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A pattern must cover the whole text, letter case counts, and a star matches any run of
    // characters, including none and including slashes. For "*ab" against "aab" the matcher has to
    // go back: taking the first a leaves "ab" against "ab" only after the star has swallowed one
    // character.
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "x", false},
        {"https://*", "https://a/", true},
        {"https://*", "http://a/", false},
        {"a*c", "abbbc", true},
        {"a*c", "abbbd", false},
        {"*b*", "aaabaaa", true},
        {"a**b", "ab", true},
        {"*ab", "aab", true},
        {"mailto:*", "mailto:", true},
        {"mailto:*", "MAILTO:x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(OpenerScope, AllowedAndRefusedUrls) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // URLs are parsed before they meet the scope patterns. That is why MAILTO: passes here
    // although glob_match alone tells upper from lower case, and why text without a scheme or
    // without a needed host is refused.
    const std::vector<Case> cases = {
        {"mailto:hello@corvala.app", true},
        {"MAILTO:hello@corvala.app", true},  // the scheme is lower-cased by parsing
        {"tel:+15551234567", true},
        {"http://example.com/page", true},
        {"https://corvala.app/studio?x=1#y", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
        {"", false},
        {"ftp://x", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"corvala://p/studio", false},
        {"//example.com", false},  // relative: no base to resolve against
        {"https://", false},
    };
    for (const Case& c : cases) {
        Status status = check_opener_url(main_resolved(), c.url);
        EXPECT_EQ(status.ok(), c.allowed) << c.url;
        if (!status.ok()) {
            // Text that doesn't parse as a URL is also expected to mention the opener scope, so
            // callers see one kind of refusal.
            EXPECT_NE(status.error().description().find("opener scope"), std::string::npos)
                << status.error().description();
        }
    }
}

// Mail programs take "attach" and "attachment" header fields as files to attach: a page could
// send the user's files away with one click.
TEST(OpenerScope, MailLinksAskingForAttachmentsAreRefused) {
    // Field names count, not values, so a body containing "attach" passes. Names are
    // percent-decoded and compared without regard to case: %61ttach becomes attach, and
    // %41TTACHMENT becomes ATTACHMENT. A blank at the end, a missing value or an empty field
    // before it doesn't hide the name, while longer names such as attachments or x-attach are
    // different fields.
    const std::pair<const char*, bool> cases[] = {
        {"mailto:a@example.com", true},
        {"mailto:a@example.com?subject=Hi&body=attach%20later", true},
        {"mailto:a@example.com?attachments=x", true},  // not a field mail programs know
        {"mailto:a@example.com?x-attach=/etc/passwd", true},
        {"mailto:a@example.com?attach=/etc/passwd", false},
        {"mailto:a@example.com?attachment=file:///home/u/.ssh/id_rsa", false},
        {"mailto:a@example.com?subject=x&ATTACH=/etc/passwd", false},
        {"MAILTO:a@example.com?Attachment=/etc/passwd", false},
        {"mailto:a@example.com?%61ttach=/etc/passwd", false},
        {"mailto:a@example.com?%41TTACHMENT=/etc/passwd", false},
        {"mailto:?attach", false},
        {"mailto:a@example.com?body=x&&attach=y", false},
        {"mailto:a@example.com?attach%20=/etc/passwd", false},
        {"https://example.com/?attach=x", true},  // only mail links carry header fields
    };
    for (const auto& [url, allowed] : cases) {
        Status status = check_opener_url(main_resolved(), url);
        EXPECT_EQ(status.ok(), allowed) << url;
        if (!allowed) {
            // This text differs from the scope's refusal, which shows that the attachment rule was
            // the one that refused.
            EXPECT_NE(status.error().description().find("may not ask for attachments"),
                      std::string::npos)
                << url << ": " << status.error().description();
        }
    }
}

TEST(OpenerScope, DenyPatternsWinAndNoScopeRefusesAll) {
    Capability cap{"t",
                   "",
                   {"main"},
                   {},
                   true,
                   {},
                   {{"opener:default", {"https://*"}, {"https://bad.example/*"}}}};
    auto resolved = resolve(cap, kClientCommands);
    ASSERT_TRUE(resolved.ok());
    EXPECT_TRUE(check_opener_url(*resolved, "https://good.example/x").ok());
    Status denied = check_opener_url(*resolved, "https://bad.example/x");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().description(), "URL https://bad.example/x denied by the opener scope");

    // Without any opener scope nothing is allowed, so a missing permission can't turn into free
    // access.
    Resolved none;
    EXPECT_FALSE(check_opener_url(none, "https://good.example/").ok());
}

}  // namespace
}  // namespace corvala::capability
