// Zoom of the main web view, kept by the client itself and changed only from the menu.
#pragma once

#include "shell/app.h"
#include "shell/guarded.h"

namespace corvala {

enum class ZoomStep { In, Out, Reset };

inline constexpr double kZoomReset = 1.0;
inline constexpr double kZoomStep = 0.1;
inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 3.0;

// The zoom factor of the main web view (1.0 is 100 %), registered as managed state.
struct ZoomState : Guarded<double> {
    using Guarded::Guarded;
};

// The factor after one step from `factor`, in plain double arithmetic.
double next_zoom(double factor, ZoomStep step);

// Computes and stores the new factor and applies it to the main web view, all under the
// ZoomState lock. Without a main window the factor is stored but not applied.
void apply_zoom(App& app, ZoomStep step);

}  // namespace corvala
