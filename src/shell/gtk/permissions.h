// The one policy every permission request of the web engine goes through: capture devices,
// pointer lock, device lists and everything else a page may ask for, and the answers the
// user gave while the client runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace corvala::gtk {

enum class PermissionKind {
    UserMedia,       // getUserMedia: the microphone and/or a camera
    DisplayCapture,  // getDisplayMedia: the screen
    Geolocation,
    Notifications,  // the engine's own; pages notify through the client's page API
    PointerLock,
    Clipboard,   // the Async Clipboard API reading the clipboard
    DeviceInfo,  // labels and identifiers of the media devices
    WebsiteDataAccess,
    MediaKeySystem,
    Other,
};

enum class PermissionDecision { Deny, Allow, Ask };

struct PermissionQuery {
    PermissionKind kind = PermissionKind::Other;
    std::string origin;  // the requesting document's origin as its Origin header writes it
    bool audio = false;  // UserMedia: a microphone is wanted
    bool video = false;  // UserMedia: a camera is wanted
};

// What the user is asked about and what an answer is remembered for.
enum class CaptureDevice { Microphone, Camera, Screen };

// The user's answers while the client runs, per origin and device; never written to disk.
struct PermissionMemory {
    std::map<std::pair<std::string, CaptureDevice>, bool> allowed;
};

// The serialized origin of a document URL; "null" for opaque origins and unparsable text.
std::string origin_of_uri(std::string_view uri);

// Whether `origin` is exactly one of the product origins (`origins.product`).
bool is_product_origin(const Origins& origins, std::string_view origin);

// The devices a query names, in the order the prompt names them; empty when it names none.
std::vector<CaptureDevice> capture_devices(const PermissionQuery& query);

// Only the product origins may capture, and only after the user agreed (Ask, or the
// remembered answer: Allow when every device was allowed, Deny when one was denied). They
// get pointer lock and the device list without asking. Everything else, and every request
// of any other origin, is denied.
PermissionDecision decide_permission(const Origins& origins, const PermissionQuery& query,
                                     const PermissionMemory& memory = {});

// Records the user's answer to an Ask for every device of the query.
void remember_answer(PermissionMemory& memory, const Origins& origins, const PermissionQuery& query,
                     bool allowed);

// The question the user is asked: "corvala.app wants to use your microphone and camera."
std::string permission_prompt(const PermissionQuery& query);

}  // namespace corvala::gtk
