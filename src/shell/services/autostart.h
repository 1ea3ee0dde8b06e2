// Start at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace corvala::autostart {

struct Entry {
    std::filesystem::path path;          // the autostart file
    std::filesystem::path executable;    // absolute
    std::vector<std::string> arguments;  // after the executable, e.g. "--autostart"
};

Result<std::filesystem::path> executable_path();
Result<std::filesystem::path> entry_path(const std::string& identifier);

// The Exec value: the executable and the arguments, each quoted as the Desktop Entry
// Specification asks when it holds a reserved character.
std::string exec_line(const Entry& entry);
std::string entry_text(const Entry& entry);

Status enable(const Entry& entry);
Status disable(const Entry& entry);
// Enabled when the file exists, is not hidden and starts this executable.
bool is_enabled(const Entry& entry);

}  // namespace corvala::autostart
