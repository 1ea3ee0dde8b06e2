#include "shell/gtk/permissions.h"

#include <algorithm>
#include <optional>

#include "shell/url/url.h"

namespace corvala::gtk {
namespace {

constexpr char kOpaqueOrigin[] = "null";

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

bool is_product_origin(const Origins& origins, std::string_view origin) {
    const auto& product = origins.product;
    return origin != kOpaqueOrigin &&
           std::find(product.begin(), product.end(), origin) != product.end();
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

PermissionDecision decide_permission(const Origins& origins, const PermissionQuery& query,
                                     const PermissionMemory& memory) {
    if (!is_product_origin(origins, query.origin)) return PermissionDecision::Deny;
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

void remember_answer(PermissionMemory& memory, const Origins& origins, const PermissionQuery& query,
                     bool allowed) {
    if (!is_product_origin(origins, query.origin)) return;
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
