// How the web view renders on this machine. On a machine without a GPU (no DRM render node,
// or Mesa told to use its software rasteriser) every composited frame would be a software GL
// frame; there the engine renders on the CPU instead. The user can override the choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/result.h"

namespace corvala::rendering {

// What the user asked for with --rendering=MODE.
enum class Request { Auto, Gpu, Cpu };

// What the machine looks like, as far as choosing matters.
struct Machine {
    bool render_node = false;  // a /dev/dri/renderD* node exists
    // Mesa's own switches as the environment sets them (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
    std::string libgl_always_software;
    std::string gallium_driver;
};

struct Choice {
    Rendering path = Rendering::Gpu;
    std::string reason;  // one line for stderr: why this path
};

// Whether a GL renderer's or a Gallium driver's name is one of Mesa's software rasterisers
// ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe"; not "radeonsi", "iris", "zink").
bool is_software_renderer(std::string_view renderer);

// "auto", "gpu" or "cpu"; anything else is an error that says what is accepted.
Result<Request> parse_request(std::string_view value);

// The value of the last --rendering=MODE before "--" (Auto when there is none), or why it is
// not one.
Result<Request> request_from_args(const std::vector<std::string>& args);

Choice choose(Request request, const Machine& machine);

// This machine: the render nodes under `dri_folder` and Mesa's environment. Reads one folder;
// starts nothing.
Machine probe(const char* dri_folder = "/dev/dri");

}  // namespace corvala::rendering
