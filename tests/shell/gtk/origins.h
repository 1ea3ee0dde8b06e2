// The origins the backend's policies are tested with, as the client's context hands them over.
#pragma once

#include "shell/context.h"

namespace corvala::gtk {

inline Origins test_origins() {
    Origins origins;
    origins.product = {"https://corvala.app", "https://www.corvala.app",
                       "https://staff.corvala.app"};
    origins.remote = "https://corvala.app";
    origins.local = "corvala-app://localhost";
    origins.asset_scheme = "corvala-app";
    origins.ipc_scheme = "corvala-ipc";
    return origins;
}

}  // namespace corvala::gtk
