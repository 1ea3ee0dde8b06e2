// The window-state service: restores the tracked aspects of every window at creation and
// writes them at exit.
#include "shell/services/services.h"

#include <cstdio>
#include <filesystem>

#include "shell/window_state/window_state.h"

namespace corvala::services {

namespace {

struct WindowStates {
    std::uint32_t flags = 0;
    std::filesystem::path path;
    std::string no_path;  // why there is no path, when there is none
    window_state::StateTable table;
};

// The window's scale now: the record holds logical pixels, the backend speaks device pixels.
window_state::Scale scale_of(Backend* b, const std::string& label) {
    auto factor = b->scale_factor(label);
    return {factor ? *factor : 1.0};
}

// A state that cannot be written (a full disk, a read-only home, a folder at the file's path)
// costs the next start its placement: the user is told why, once, at exit.
void report_unsaved(const std::string& why) {
    std::fprintf(stderr, "corvala: window state not saved: %s\n", why.c_str());
}

window_state::WindowQueries queries_of(App& app, const std::string& label) {
    Backend* b = &app.backend();
    window_state::WindowQueries q;
    q.is_maximized = [b, label] { return b->is_maximized(label); };
    q.is_minimized = [b, label] { return b->is_minimized(label); };
    q.is_fullscreen = [b, label] { return b->is_fullscreen(label); };
    q.is_decorated = [b, label] { return b->is_decorated(label); };
    q.inner_size = [b, label]() -> Result<window_state::Size> {
        auto size = b->inner_size(label);
        if (!size) return size.error();
        return to_logical(window_state::Size{size->width, size->height}, scale_of(b, label));
    };
    q.outer_position = [b, label]() -> Result<window_state::Position> {
        auto pos = b->outer_position(label);
        if (!pos) return pos.error();
        return to_logical(window_state::Position{pos->x, pos->y}, scale_of(b, label));
    };
    return q;
}

window_state::WindowActions actions_of(App& app, const std::string& label) {
    Backend* b = &app.backend();
    window_state::WindowActions a;
    a.set_decorations = [b, label](bool on) { return b->set_decorations(label, on); };
    a.set_position = [b, label](window_state::Position p) {
        const auto device = to_device(p, scale_of(b, label));
        return b->set_outer_position(label, PhysicalPosition{device.x, device.y});
    };
    a.set_inner_size = [b, label](window_state::Size s) {
        const auto device = to_device(s, scale_of(b, label));
        return b->set_inner_size(label, PhysicalSize{device.width, device.height});
    };
    a.maximize = [b, label] { return b->maximize(label); };
    a.set_fullscreen = [b, label] { return b->set_fullscreen(label, true); };
    return a;
}

bool answer_or(Result<bool> answer, bool fallback) {
    return answer ? *answer : fallback;
}

// The tracked states as far as this desktop lets the client act on them.
std::uint32_t flags_for(App& app, const WindowStates& states) {
    return window_state::effective_flags(states.flags, app.backend().can_position_windows());
}

}  // namespace

Service window_state(std::uint32_t tracked_states, std::string file_name) {
    Service service;
    service.name = "window-state";
    service.init = [tracked_states, file_name](App& self) -> Status {
        WindowStates states;
        states.flags = tracked_states;
        if (auto path = window_state::state_file_path()) {
            states.path = path->parent_path() / file_name;
            states.table = window_state::load(states.path);
        } else {
            states.no_path = path.error().description();
        }
        self.manage(std::move(states));
        return {};
    };
    service.on_window_created = [](App& app, const std::string& label) {
        auto& states = app.state<WindowStates>();
        std::vector<window_state::Monitor> monitors;
        if (auto all = app.backend().monitors())
            for (const auto& m : *all)
                monitors.push_back(window_state::to_logical(
                    window_state::Monitor{m.position.x, m.position.y, m.size.width, m.size.height},
                    {m.scale_factor}));
        (void)window_state::on_window_created(states.table, label, flags_for(app, states), monitors,
                                              app.backend().can_position_windows(),
                                              queries_of(app, label), actions_of(app, label));
    };
    service.on_window_event = [](App& app, const std::string& label, const WindowEvent& event) {
        auto& states = app.state<WindowStates>();
        auto record = states.table.find(label);
        if (record == states.table.end()) return;
        Backend& b = app.backend();
        const window_state::Scale scale = scale_of(&b, label);
        switch (event.kind) {
            case WindowEvent::Kind::Resized:
                window_state::on_resized(
                    record->second, flags_for(app, states),
                    to_logical(window_state::Size{event.size.width, event.size.height}, scale),
                    answer_or(b.is_maximized(label), false),
                    answer_or(b.is_minimized(label), false));
                break;
            case WindowEvent::Kind::Moved:
                window_state::on_moved(
                    record->second, flags_for(app, states),
                    to_logical(window_state::Position{event.position.x, event.position.y}, scale),
                    answer_or(b.is_minimized(label), false));
                break;
            case WindowEvent::Kind::CloseRequested:
                (void)window_state::full_update(record->second, flags_for(app, states),
                                                queries_of(app, label));
                break;
            default:
                break;
        }
    };
    service.on_exit = [](App& app) {
        auto& states = app.state<WindowStates>();
        if (states.path.empty()) return report_unsaved(states.no_path);
        auto saved = window_state::update_and_save(
            states.path, states.table, flags_for(app, states),
            [&app](const std::string& label) -> std::optional<window_state::WindowQueries> {
                if (!app.backend().has_window(label)) return std::nullopt;
                return queries_of(app, label);
            });
        if (!saved) report_unsaved(saved.error().description());
    };
    return service;
}

}  // namespace corvala::services
