#include "menu/zoom.h"

#include <algorithm>

#include "lib/main_window.h"
#include "shell/fatal.h"

namespace corvala {

double next_zoom(double factor, ZoomStep step) {
    switch (step) {
        case ZoomStep::Reset:
            return kZoomReset;
        case ZoomStep::Out:
            return std::max(factor - kZoomStep, kZoomMin);
        case ZoomStep::In:
            return std::min(factor + kZoomStep, kZoomMax);
    }
    return factor;
}

void apply_zoom(App& app, ZoomStep step) {
    auto held = app.state<ZoomState>().lock();
    if (!held) fatal("zoom state poisoned");
    double& factor = **held;
    factor = next_zoom(factor, step);
    // The lock stays held until the web view has been asked, so steps never interleave.
    if (auto window = main_window(app)) (void)window->set_zoom(factor);
}

}  // namespace corvala
