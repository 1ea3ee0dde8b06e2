#include "shell/gtk/permissions.h"

#include <algorithm>
#include <optional>

#include "corvala/settings.h"
#include "shell/url/url.h"

namespace corvala::gtk {
namespace {

constexpr char kOpaqueOrigin[] = "null";

// The settings' origins in their serialized form, so that "https://Corvala.app/" set by an
// operator still matches; a setting that is no URL (or opaque) matches nothing.
const std::vector<std::string>& product_origins() {
    static const std::vector<std::string> origins = [] {
        std::vector<std::string> out;
        for (const char* setting :
             {settings::kRemoteOrigin, settings::kWwwOrigin, settings::kStaffOrigin}) {
            std::string origin = origin_of_uri(setting);
            if (origin != kOpaqueOrigin) out.push_back(std::move(origin));
        }
        return out;
    }();
    return origins;
}

std::string_view device_name(CaptureDevice device) {
    switch (device) {
        case CaptureDevice::Microphone:
            return "microphone";
        case CaptureDevice::Camera:
            return "camera";
        case CaptureDevice::Screen:
            return "screen";
    }
    return "device";
}

}  // namespace

std::string origin_of_uri(std::string_view uri) {
    const auto parsed = url::parse(uri);
    return parsed ? parsed->origin() : std::string(kOpaqueOrigin);
}

bool is_product_origin(std::string_view origin) {
    const auto& origins = product_origins();
    return origin != kOpaqueOrigin &&
           std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::vector<CaptureDevice> capture_devices(const PermissionQuery& query) {
    std::vector<CaptureDevice> devices;
    if (query.kind == PermissionKind::DisplayCapture) {
        // The sound of what is shared comes with the screen; it is not the microphone.
        devices.push_back(CaptureDevice::Screen);
    } else if (query.kind == PermissionKind::UserMedia) {
        if (query.audio) devices.push_back(CaptureDevice::Microphone);
        if (query.video) devices.push_back(CaptureDevice::Camera);
    }
    return devices;
}

PermissionDecision decide_permission(const PermissionQuery& query, const PermissionMemory& memory) {
    if (!is_product_origin(query.origin)) return PermissionDecision::Deny;
    switch (query.kind) {
        case PermissionKind::PointerLock:
        case PermissionKind::DeviceInfo:
            return PermissionDecision::Allow;
        case PermissionKind::UserMedia:
        case PermissionKind::DisplayCapture:
            break;
        default:
            return PermissionDecision::Deny;
    }
    const std::vector<CaptureDevice> devices = capture_devices(query);
    if (devices.empty()) return PermissionDecision::Deny;
    bool all_allowed = true;
    for (CaptureDevice device : devices) {
        const auto answer = memory.allowed.find({query.origin, device});
        if (answer == memory.allowed.end()) {
            all_allowed = false;
        } else if (!answer->second) {
            return PermissionDecision::Deny;
        }
    }
    return all_allowed ? PermissionDecision::Allow : PermissionDecision::Ask;
}

void remember_answer(PermissionMemory& memory, const PermissionQuery& query, bool allowed) {
    if (!is_product_origin(query.origin)) return;
    for (CaptureDevice device : capture_devices(query))
        memory.allowed[{query.origin, device}] = allowed;
}

std::string permission_prompt(const PermissionQuery& query) {
    const auto parsed = url::parse(query.origin);
    std::string text = parsed && !parsed->hostname().empty() ? parsed->hostname() : query.origin;
    text += " wants to use your ";
    const std::vector<CaptureDevice> devices = capture_devices(query);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) text += i + 1 == devices.size() ? " and " : ", ";
        text += device_name(devices[i]);
    }
    if (devices.empty()) text += "devices";
    text += ".";
    return text;
}

}  // namespace corvala::gtk
