#include "shell/gtk/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "origins.h"

namespace corvala::gtk {
namespace {

using D = PermissionDecision;
using K = PermissionKind;

const Origins kOrigins = test_origins();

struct KindCase {
    const char* name;
    K kind;
    bool audio;
    bool video;
    D for_product_origin;  // every other origin is denied everything
};

const KindCase kKinds[] = {
    {"microphone", K::UserMedia, true, false, D::Ask},
    {"camera", K::UserMedia, false, true, D::Ask},
    {"microphone and camera", K::UserMedia, true, true, D::Ask},
    {"user media without a device", K::UserMedia, false, false, D::Deny},
    {"screen", K::DisplayCapture, false, false, D::Ask},
    {"screen with its sound", K::DisplayCapture, true, false, D::Ask},
    {"geolocation", K::Geolocation, false, false, D::Deny},
    {"notifications", K::Notifications, false, false, D::Deny},
    {"pointer lock", K::PointerLock, false, false, D::Allow},
    {"clipboard", K::Clipboard, false, false, D::Deny},
    {"device info", K::DeviceInfo, false, false, D::Allow},
    {"website data access", K::WebsiteDataAccess, false, false, D::Deny},
    {"media key system", K::MediaKeySystem, false, false, D::Deny},
    {"other", K::Other, false, false, D::Deny},
};

PermissionQuery query_for(const KindCase& k, std::string origin) {
    return PermissionQuery{k.kind, std::move(origin), k.audio, k.video};
}

TEST(DecidePermission, ProductOriginsAskForCaptureAndGetPointerLockAndDeviceLists) {
    // Document URLs as the web view reports them; the policy sees their origins.
    const char* product_documents[] = {
        "https://corvala.app/start",
        "https://www.corvala.app/",
        "https://staff.corvala.app/tools?tab=1#top",
        "https://corvala.app:443/",          // the default port, written out
        "HTTPS://CORVALA.APP/Studio",        // scheme and host are case-insensitive
        "https://user:secret@corvala.app/",  // credentials are not part of the origin
        "blob:https://corvala.app/0b6c1d52-2f7a-4c1e-9d7e-2a51a9f4c111",
    };
    for (const char* document : product_documents) {
        const std::string origin = origin_of_uri(document);
        for (const auto& k : kKinds) {
            SCOPED_TRACE(std::string(document) + " / " + k.name);
            EXPECT_EQ(decide_permission(kOrigins, query_for(k, origin)), k.for_product_origin);
        }
    }
}

TEST(DecidePermission, EveryOtherOriginIsDeniedEverything) {
    const char* other_documents[] = {
        "http://corvala.app/start",   // not https
        "https://evil.corvala.app/",  // another sub-domain
        "https://corvala.app:8443/",  // another port
        "https://corvala.app.example.com/",
        "https://example.com/",
        "wss://corvala.app/",
        "corvala-app://localhost/index.html",  // the loading page needs nothing
        "null",
        "not a url",
        "",
        "about:blank",
        "data:text/html,<script>navigator.mediaDevices.getUserMedia({audio:true})</script>",
        "file:///home/user/page.html",
        "blob:https://example.com/0b6c1d52-2f7a-4c1e-9d7e-2a51a9f4c111",
    };
    for (const char* document : other_documents) {
        const std::string origin = origin_of_uri(document);
        for (const auto& k : kKinds) {
            SCOPED_TRACE(std::string(document) + " -> " + origin + " / " + k.name);
            EXPECT_EQ(decide_permission(kOrigins, query_for(k, origin)), D::Deny);
        }
    }
}

TEST(DecidePermission, OriginsMatchOnlyInTheirSerializedForm) {
    EXPECT_TRUE(is_product_origin(kOrigins, "https://corvala.app"));
    EXPECT_TRUE(is_product_origin(kOrigins, "https://www.corvala.app"));
    EXPECT_TRUE(is_product_origin(kOrigins, "https://staff.corvala.app"));
    const char* not_origins[] = {"https://corvala.app/",
                                 "https://corvala.app:443",
                                 "https://CORVALA.app",
                                 " https://corvala.app",
                                 "corvala.app",
                                 "null",
                                 ""};
    for (const char* origin : not_origins) {
        SCOPED_TRACE(origin);
        EXPECT_FALSE(is_product_origin(kOrigins, origin));
        EXPECT_EQ(decide_permission(kOrigins, {K::UserMedia, origin, true, true}), D::Deny);
        EXPECT_EQ(decide_permission(kOrigins, {K::PointerLock, origin}), D::Deny);
    }
}

TEST(OriginOfUri, SerializedOriginOrNull) {
    EXPECT_EQ(origin_of_uri("https://corvala.app/start?x=1"), "https://corvala.app");
    EXPECT_EQ(origin_of_uri("https://corvala.app:8443/"), "https://corvala.app:8443");
    EXPECT_EQ(origin_of_uri("corvala-app://localhost/index.html"), "null");
    EXPECT_EQ(origin_of_uri("https://"), "null");
    EXPECT_EQ(origin_of_uri(""), "null");
}

TEST(PermissionMemory, AnswersAreRememberedPerOriginAndDevice) {
    const std::string remote = "https://corvala.app";
    const std::string www = "https://www.corvala.app";
    const PermissionQuery microphone{K::UserMedia, remote, true, false};
    const PermissionQuery camera{K::UserMedia, remote, false, true};
    const PermissionQuery both{K::UserMedia, remote, true, true};
    const PermissionQuery screen{K::DisplayCapture, remote};

    PermissionMemory memory;
    EXPECT_EQ(decide_permission(kOrigins, both, memory), D::Ask);

    remember_answer(memory, kOrigins, both, true);
    EXPECT_EQ(decide_permission(kOrigins, both, memory), D::Allow);
    EXPECT_EQ(decide_permission(kOrigins, microphone, memory), D::Allow);
    EXPECT_EQ(decide_permission(kOrigins, camera, memory), D::Allow);
    // Another device, or the same devices for another origin, are asked about afresh.
    EXPECT_EQ(decide_permission(kOrigins, screen, memory), D::Ask);
    EXPECT_EQ(decide_permission(kOrigins, {K::UserMedia, www, true, true}, memory), D::Ask);
    // What is never allowed stays denied.
    EXPECT_EQ(decide_permission(kOrigins, {K::Geolocation, remote}, memory), D::Deny);

    // One denied device denies every request that includes it; a later answer replaces it.
    remember_answer(memory, kOrigins, camera, false);
    EXPECT_EQ(decide_permission(kOrigins, camera, memory), D::Deny);
    EXPECT_EQ(decide_permission(kOrigins, both, memory), D::Deny);
    EXPECT_EQ(decide_permission(kOrigins, microphone, memory), D::Allow);
    remember_answer(memory, kOrigins, camera, true);
    EXPECT_EQ(decide_permission(kOrigins, both, memory), D::Allow);

    // A device allowed alone does not answer a request for more.
    PermissionMemory fresh;
    remember_answer(fresh, kOrigins, microphone, true);
    EXPECT_EQ(decide_permission(kOrigins, microphone, fresh), D::Allow);
    EXPECT_EQ(decide_permission(kOrigins, both, fresh), D::Ask);
}

TEST(PermissionMemory, NothingIsRememberedForOtherOrigins) {
    PermissionMemory memory;
    for (const char* origin : {"https://evil.corvala.app", "null", "http://corvala.app"}) {
        SCOPED_TRACE(origin);
        const PermissionQuery query{K::UserMedia, origin, true, true};
        remember_answer(memory, kOrigins, query, true);
        EXPECT_EQ(decide_permission(kOrigins, query, memory), D::Deny);
    }
    EXPECT_TRUE(memory.allowed.empty());
}

TEST(PermissionPrompt, NamesTheHostAndWhatIsAsked) {
    struct Case {
        PermissionQuery query;
        const char* expected;
    };
    const Case cases[] = {
        {{K::UserMedia, "https://corvala.app", true, false},
         "corvala.app wants to use your microphone."},
        {{K::UserMedia, "https://corvala.app", false, true},
         "corvala.app wants to use your camera."},
        {{K::UserMedia, "https://www.corvala.app", true, true},
         "www.corvala.app wants to use your microphone and camera."},
        {{K::DisplayCapture, "https://staff.corvala.app", true, false},
         "staff.corvala.app wants to use your screen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(permission_prompt(c.query), c.expected);
    }
    const std::vector<CaptureDevice> devices =
        capture_devices({K::UserMedia, "https://corvala.app", true, true});
    EXPECT_EQ(devices,
              (std::vector<CaptureDevice>{CaptureDevice::Microphone, CaptureDevice::Camera}));
    EXPECT_TRUE(capture_devices({K::PointerLock, "https://corvala.app"}).empty());
}

}  // namespace
}  // namespace corvala::gtk
