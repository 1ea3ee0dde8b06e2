#include "lib/rendering.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "shell/ascii.h"

namespace corvala::rendering {

namespace {

constexpr std::string_view kFlag = "--rendering=";

bool truthy(std::string_view value) {
    const std::string v = ascii::lower(value);
    return v == "1" || v == "true" || v == "yes";
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa names its software rasterisers at the start of GL_RENDERER: "llvmpipe (LLVM …)",
    // "softpipe", "Software Rasterizer" (swrast); the hardware drivers name the device.
    const std::string name = ascii::lower(renderer);
    constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe",
                                                           "software rasterizer", "swrast"};
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view s) { return name.starts_with(s); });
}

Result<Request> parse_request(std::string_view value) {
    if (value == "auto") return Request::Auto;
    if (value == "gpu") return Request::Gpu;
    if (value == "cpu") return Request::Cpu;
    return make_error("--rendering takes auto, gpu or cpu, not \"" + std::string(value) + "\"");
}

Result<Request> request_from_args(const std::vector<std::string>& args) {
    Request request = Request::Auto;
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (!args[i].starts_with(kFlag)) continue;
        auto parsed = parse_request(std::string_view(args[i]).substr(kFlag.size()));
        if (!parsed) return parsed.error();
        request = *parsed;
    }
    return request;
}

Choice choose(Request request, const Machine& machine) {
    switch (request) {
        case Request::Gpu:
            return {Rendering::Gpu, "GPU rendering, as --rendering=gpu asks"};
        case Request::Cpu:
            return {Rendering::Cpu, "CPU rendering, as --rendering=cpu asks"};
        case Request::Auto:
            break;
    }
    if (truthy(machine.libgl_always_software))
        return {Rendering::Cpu, "CPU rendering: LIBGL_ALWAYS_SOFTWARE is set"};
    if (is_software_renderer(machine.gallium_driver))
        return {Rendering::Cpu, "CPU rendering: GALLIUM_DRIVER is " + machine.gallium_driver};
    if (!machine.render_node) return {Rendering::Cpu, "CPU rendering: no GPU render node"};
    return {Rendering::Gpu, "GPU rendering"};
}

Machine probe(const char* dri_folder) {
    Machine machine;
    if (DIR* dir = opendir(dri_folder)) {
        while (const dirent* entry = readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with("renderD")) {
                machine.render_node = true;
                break;
            }
        }
        closedir(dir);
    }
    machine.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
    machine.gallium_driver = env("GALLIUM_DRIVER");
    return machine;
}

}  // namespace corvala::rendering
