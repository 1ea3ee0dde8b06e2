/*
 * Checks how resolve() expands a Capability into a flat list of allow entries, one for each pair
 * of command and context, plus an index by command and URL scopes kept per service. Tests of the
 * embedded record start from resolved_main() and check counts, order, origins and scopes; the
 * others build small capabilities by hand to reach remote-only records and errors. Entries are
 * grouped by command, with the local context first and the remotes after it in record order, and
 * the position arithmetic in these tests depends on that layout.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvala/settings.h"
#include "shell/capability/capability.h"

namespace corvala::capability {
namespace {

Resolved resolved_main() {
    auto cap = main_capability();
    EXPECT_TRUE(cap.ok());
    // ASSERT macros cannot be used in a function that returns a value, so failures are recorded
    // with EXPECT and an empty Resolved is returned. Callers therefore check sizes before they
    // index into it.
    if (!cap.ok()) return {};
    auto resolved = resolve(*cap, {});
    EXPECT_TRUE(resolved.ok()) << resolved.error().description();
    return resolved.ok() ? std::move(resolved).value() : Resolved{};
}

// The context of an entry as text: "local" or the remote pattern.
std::string context_name(const AllowEntry& entry) {
    return entry.context.local ? "local" : entry.context.remote.text;
}

TEST(Resolve, OneEntryPerCommandAndContext) {
    Resolved resolved = resolved_main();
    // The 4 contexts are the local pages and the three remote origins, so 125 commands give 500
    // entries.
    EXPECT_EQ(resolved.entries.size(), 125u * 4u);
    EXPECT_EQ(resolved.by_command.size(), 125u);
    for (const auto& [command, indices] : resolved.by_command) {
        ASSERT_EQ(indices.size(), 4u) << command;
        // by_command holds positions in entries, not copies, so each position must lead back to an
        // entry for the same command.
        for (std::size_t index : indices)
            EXPECT_EQ(resolved.entries[index].command, command);
    }
}

TEST(Resolve, LocalFirstThenRemotesInOrder) {
    Resolved resolved = resolved_main();
    const std::vector<std::string> order = {"local", settings::kRemoteOrigin, settings::kWwwOrigin,
                                            settings::kStaffOrigin};
    ASSERT_EQ(resolved.entries.size() % order.size(), 0u);
    // i % 4 picks the context and i - i % 4 is the first entry of the same command. For i = 370
    // that is context 2, the www origin, and entry 368, where "plugin:window|maximize" starts.
    for (std::size_t i = 0; i < resolved.entries.size(); ++i) {
        const AllowEntry& entry = resolved.entries[i];
        EXPECT_EQ(context_name(entry), order[i % order.size()]) << i;
        EXPECT_EQ(entry.command, resolved.entries[i - i % order.size()].command) << i;
        EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(entry.webviews.empty());
    }
}

TEST(Resolve, CommandsFollowPermissionOrder) {
    Resolved resolved = resolved_main();
    ASSERT_EQ(resolved.entries.size(), 500u);
    EXPECT_EQ(resolved.entries.front().command, "plugin:app|version");
    // core:default spans 92 commands, then the seven window allow rows.
    EXPECT_EQ(resolved.entries[92 * 4].command, "plugin:window|maximize");
    // The seven window commands take command positions 92 to 98, so start_dragging is the last of
    // them and autostart begins at 99. Multiplying by 4 gives the local entry of each command.
    EXPECT_EQ(resolved.entries[98 * 4].command, "plugin:window|start_dragging");
    EXPECT_EQ(resolved.entries[99 * 4].command, "plugin:autostart|enable");
    EXPECT_EQ(resolved.entries.back().command, "plugin:opener|reveal_item_in_dir");
}

TEST(Resolve, RemotePatternsAreParsedOrigins) {
    Resolved resolved = resolved_main();
    ASSERT_GE(resolved.entries.size(), 4u);
    // Entry 0 is the local context of the first command, so its remotes are entries 1 to 3.
    const RemotePattern& remote = resolved.entries[1].context.remote;
    EXPECT_EQ(remote.scheme, "https");
    EXPECT_EQ(remote.host, "corvala.app");
    EXPECT_FALSE(remote.port.has_value());
    EXPECT_EQ(resolved.entries[2].context.remote.host, "www.corvala.app");
    EXPECT_EQ(resolved.entries[3].context.remote.host, "staff.corvala.app");
}

TEST(Resolve, OpenerScopeStoredOnceForTheService) {
    Resolved resolved = resolved_main();
    // The opener commands appear under four contexts, yet their URL lists are held once, under the
    // service name. Services granted without URLs get no scope at all.
    ASSERT_EQ(resolved.scopes.size(), 1u);
    auto opener = resolved.scopes.find("opener");
    ASSERT_NE(opener, resolved.scopes.end());
    EXPECT_EQ(opener->second.allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener->second.deny.empty());
}

Capability small(bool local, std::vector<std::string> remotes,
                 std::vector<PermissionGrant> permissions) {
    // The initialiser is positional, so it must be kept in step with the order of the fields in
    // Capability.
    return Capability{"t", "", {"main"}, {}, local, std::move(remotes), std::move(permissions)};
}

TEST(Resolve, WithoutLocalPagesOnlyRemoteEntries) {
    auto resolved = resolve(small(false, {"https://a.example/", "https://b.example:8443"},
                                  {{"dialog:default", {}, {}}}),
                            {});
    ASSERT_TRUE(resolved.ok()) << resolved.error().description();
    // dialog:default covers 3 commands here, and 3 commands × 2 remotes make 6 entries. With no
    // local entry in front, entries 0 and 1 are the two remotes of the first command.
    ASSERT_EQ(resolved->entries.size(), 6u);
    EXPECT_FALSE(resolved->entries[0].context.local);
    EXPECT_EQ(resolved->entries[1].context.remote.port, std::optional<std::uint16_t>(8443));
    EXPECT_TRUE(resolved->scopes.empty());
}

TEST(Resolve, BadPermissionOrPatternIsAnError) {
    struct Case {
        Capability cap;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {small(true, {}, {{"core:window:allow-set-position", {}, {}}}), "unknown permission"},
        {small(true, {"not a url"}, {}), "not a valid URL"},
        {small(true, {""}, {}), "not a valid URL"},
        {small(true, {"https://corvala.app/studio"}, {}), "bare origin"},
        {small(true, {"https://corvala.app/?q"}, {}), "bare origin"},
        {small(true, {"https://corvala.app/#f"}, {}), "bare origin"},
        {small(true, {"https://user@corvala.app"}, {}), "bare origin"},
        {small(true, {"corvala-app://localhost"}, {}), "bare origin"},
        {small(true, {"file:///etc"}, {}), "bare origin"},
        {small(true, {"mailto:x@corvala.app"}, {}), "bare origin"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve(c.cap, {});
        ASSERT_FALSE(resolved.ok()) << c.error_part;
        EXPECT_NE(resolved.error().description().find(c.error_part), std::string::npos)
            << resolved.error().description();
    }
}

}  // namespace
}  // namespace corvala::capability
