/*
 * Checks how a JSON capability record becomes a Capability. The embedded record must give exactly
 * the expected windows, remote origins and permission grants, while parse_capability() must fill
 * in defaults for short records and reject malformed ones with a description that points at the
 * bad field. The first two tests look at the embedded record, once parsed and once as raw text;
 * the other two feed literals to the parser. The tests share no state, and a parsed result has
 * ok() checked before it is read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvala/settings.h"
#include "shell/capability/capability.h"

namespace corvala::capability {
namespace {

TEST(CapabilityRecord, EmbeddedMainRecord) {
    auto cap = main_capability();
    ASSERT_TRUE(cap.ok()) << cap.error().description();
    EXPECT_EQ(cap->identifier, "main");
    EXPECT_FALSE(cap->description.empty());
    EXPECT_EQ(cap->windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(cap->webviews.empty());
    EXPECT_TRUE(cap->local);
    // Whole vectors are compared, so the order counts as well as the content. resolve() lays out
    // its remote entries in this same order.
    EXPECT_EQ(cap->remote_urls,
              (std::vector<std::string>{settings::kRemoteOrigin, settings::kWwwOrigin,
                                        settings::kStaffOrigin}));

    std::vector<std::string> ids;
    for (const PermissionGrant& grant : cap->permissions)
        ids.push_back(grant.identifier);
    // An extra, missing or moved permission fails here. The order matters beyond this test,
    // because resolved commands follow it and CommandsFollowPermissionOrder relies on fixed
    // positions.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "core:default", "core:window:allow-maximize", "core:window:allow-minimize",
                       "core:window:allow-unmaximize", "core:window:allow-set-focus",
                       "core:window:allow-set-fullscreen", "core:window:allow-set-title",
                       "core:window:allow-start-dragging", "autostart:default",
                       "clipboard-manager:allow-read-text", "clipboard-manager:allow-write-text",
                       "dialog:default", "notification:default", "opener:default"}));
    for (const PermissionGrant& grant : cap->permissions) {
        EXPECT_TRUE(grant.deny_urls.empty()) << grant.identifier;
        // Only the opener grant carries URLs; a scope appearing on another grant would widen or
        // narrow it unnoticed if the else branch did not check for it.
        if (grant.identifier == "opener:default")
            EXPECT_EQ(grant.allow_urls,
                      (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
        else
            EXPECT_TRUE(grant.allow_urls.empty()) << grant.identifier;
    }
}

TEST(CapabilityRecord, EmbeddedTextIsTheConfiguredRecord) {
    std::string_view text = embedded_main_capability_json();
    EXPECT_NE(text.find(settings::kRemoteOrigin), std::string_view::npos);
    EXPECT_EQ(text.find('@'), std::string_view::npos) << "an unsubstituted placeholder";
    // A string_view can contain NUL bytes, so this catches a length that counts a terminator as
    // part of the text.
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
}

TEST(CapabilityRecord, MinimalRecordTakesDefaults) {
    // Both lists may be empty but are still present. Leaving out "local" gives false, so a record
    // covers local pages only when it says so.
    auto cap = parse_capability(R"({"identifier": "x", "windows": [], "permissions": []})");
    ASSERT_TRUE(cap.ok()) << cap.error().description();
    EXPECT_EQ(cap->identifier, "x");
    EXPECT_FALSE(cap->local);
    EXPECT_TRUE(cap->remote_urls.empty());
    EXPECT_TRUE(cap->description.empty());
}

// The expected part is matched as a substring, so the wording around it can change freely. It must
// not be empty, since an empty string is found in every description.
struct Malformed {
    const char* json;
    const char* error_part;  // a piece of the expected description
};

TEST(CapabilityRecord, MalformedRecordsAreErrors) {
    // The rows go from text that is not JSON, through wrong top-level types, to single bad fields.
    // Unknown fields are refused at the top level, inside "remote" and inside a grant, so a
    // misspelt key is not silently dropped. List positions count from 0: in ["a", {}] the plain
    // string "a" is a valid grant, so the error names permissions[1].
    const std::vector<Malformed> cases = {
        {"", "not valid JSON"},
        {"{", "not valid JSON"},
        {R"({"identifier": "main",})", "not valid JSON"},
        {"[]", "not a JSON object"},
        {"\"main\"", "not a JSON object"},
        {R"({"windows": [], "permissions": []})", "identifier"},
        {R"({"identifier": "", "windows": [], "permissions": []})", "identifier"},
        {R"({"identifier": 7, "windows": [], "permissions": []})", "identifier"},
        {R"({"identifier": "m", "permissions": []})", "windows missing"},
        {R"({"identifier": "m", "windows": "main", "permissions": []})", "windows"},
        {R"({"identifier": "m", "windows": [1], "permissions": []})", "windows"},
        {R"({"identifier": "m", "windows": [], "webviews": [null], "permissions": []})",
         "webviews"},
        {R"({"identifier": "m", "windows": [], "local": "yes", "permissions": []})", "local"},
        {R"({"identifier": "m", "windows": [], "description": 1, "permissions": []})",
         "description"},
        {R"({"identifier": "m", "windows": [], "remote": [], "permissions": []})", "remote"},
        {R"({"identifier": "m", "windows": [], "remote": {"urls": "x"}, "permissions": []})",
         "remote.urls"},
        {R"({"identifier": "m", "windows": [], "remote": {"url": []}, "permissions": []})",
         "unknown field \"url\""},
        {R"({"identifier": "m", "windows": []})", "permissions"},
        {R"({"identifier": "m", "windows": [], "permissions": {}})", "permissions"},
        {R"({"identifier": "m", "windows": [], "permissions": [3]})", "permissions[0]"},
        {R"({"identifier": "m", "windows": [], "permissions": ["a", {}]})",
         "permissions[1].identifier"},
        {R"({"identifier": "m", "windows": [], "permissions": [{"identifier": "o", "allow": "x"}]})",
         "permissions[0].allow"},
        {R"({"identifier": "m", "windows": [], "permissions": [{"identifier": "o", "allow": ["x"]}]})",
         "permissions[0].allow"},
        {R"({"identifier": "m", "windows": [], "permissions": [{"identifier": "o", "deny": [{"url": 1}]}]})",
         "permissions[0].deny"},
        {R"({"identifier": "m", "windows": [], "permissions": [{"identifier": "o", "scope": []}]})",
         "unknown field \"scope\""},
        {R"({"identifier": "m", "window": ["main"], "windows": [], "permissions": []})",
         "unknown field \"window\""},
    };
    for (const Malformed& c : cases) {
        auto cap = parse_capability(c.json);
        // The next check reads error(), which needs a failed result, so a record that parses ends
        // the test here and the later rows do not run.
        ASSERT_FALSE(cap.ok()) << c.json;
        EXPECT_NE(cap.error().description().find(c.error_part), std::string::npos)
            << c.json << " -> " << cap.error().description();
    }
}

}  // namespace
}  // namespace corvala::capability
