// Routing of second launches and deep-link announcements to open_deep_link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace corvala {

// The text a launch asks for instead of a start: the usage for "--help", the version for
// "--version" (whichever comes first after the executable path; "--" ends the options), or
// nothing. Such a launch prints it and exits 0 before the single-instance decision, so it
// needs no display and reaches no running instance; every other argument list is handed
// over or started with unchanged.
std::optional<std::string> command_line_text(const std::vector<std::string>& args);

// A second launch handed over by the single-instance service: the main window comes to the
// front, then every argument beginning with "corvala://" goes to open_deep_link as received
// (so of several links, the last accepted one is loaded).
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The URLs of an announcement (a JSON array of absolute URL strings), serialised by the URL
// parser, or nothing when the text is not such an array or any element fails.
std::optional<std::vector<std::string>> parse_deep_link_announcement(std::string_view json_text);

// A deep-link announcement: every URL goes to open_deep_link, or none when one is bad.
void on_deep_link_event(App& app, const std::string& json_text);

}  // namespace corvala
