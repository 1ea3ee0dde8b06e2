// The client's own page-callable commands: taskbar export progress and sleep prevention.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/app.h"

namespace corvala {

// Handles set_export_progress, clear_export_progress, prevent_sleep and allow_sleep (names
// matched exactly); returns false for every other command. The progress a page set is cleared
// and the inhibition it holds released when that page goes.
bool handle_command(App& app, Invoke& invoke);

// The names handle_command answers, for the capability resolution: they carry no permission
// of their own and are open to exactly the windows and page contexts the capability admits.
std::vector<std::string> own_command_names();

// The same commands as the page bridge offers them (window.__CORVALA__.client).
std::vector<PageHelper> own_page_helpers();

// round(clamp(progress, 0, 1) * 100), halves away from zero.
std::uint64_t progress_percent(double progress);

}  // namespace corvala
