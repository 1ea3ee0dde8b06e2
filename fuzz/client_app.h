// The client's application object on the headless backend for the fuzz targets: every
// service but the single instance (which would listen on a socket), the client's own commands,
// the startup sequence, and private HOME and XDG folders so that nothing a call writes
// reaches the user's files.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/headless/headless.h"

namespace corvala::fuzz {

std::unique_ptr<App> start_client_app();

inline headless::HeadlessBackend& headless_of(App& app) {
    return static_cast<headless::HeadlessBackend&>(app.backend());
}

}  // namespace corvala::fuzz
