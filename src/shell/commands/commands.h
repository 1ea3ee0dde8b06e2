// The shell's own page commands ("plugin:app|…", "plugin:window|…", "plugin:path|…" …),
// registered on every application object. Pages reach them only through the capability
// check.
#pragma once

namespace corvala {
class App;
}

namespace corvala::commands {

void register_core_commands(App& app);

}  // namespace corvala::commands
