// The shell's own page commands ("plugin:app|…", "plugin:window|…", "plugin:event|…" …) as
// one plugin. The client registers it right after the single-instance decision, like any
// other plugin; every harness that builds an application the way the client does registers
// it too. Pages reach the commands only through the capability check.
#pragma once

#include "shell/app.h"

namespace corvala::commands {

Service core();

}  // namespace corvala::commands
