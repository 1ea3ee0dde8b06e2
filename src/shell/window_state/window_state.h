// Remembered window placement: the table of window records, its file, and the rules that keep
// a record in step with its window and put a window back from its record.
//
// Pure logic on plain records. The window itself is reached only through the callback structs
// WindowQueries and WindowActions, which the shell fills from its own window object.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace corvala::window_state {

// Bit set of the window aspects that are remembered.
enum StateFlags : std::uint32_t {
    kSize = 0x01,
    kPosition = 0x02,
    kMaximized = 0x04,
    kVisible = 0x08,
    kDecorations = 0x10,
    kFullscreen = 0x20,
};

// What this client remembers: everything but visibility.
inline constexpr std::uint32_t kTrackedStates =
    kSize | kPosition | kMaximized | kDecorations | kFullscreen;
static_assert(kTrackedStates == 0x37);

// Name of the state file inside the application's configuration folder.
inline constexpr const char* kStateFileName = ".window-state.json";

// One window's remembered state. Sizes are inner sizes, positions outer positions, all in
// the window's logical (application) pixels: the device pixels of a window at scale 2 are
// halved (see Scale below), so the record means the same at any scale. The default values
// are those of a new record.
struct WindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Whether the window ever told its position (a desktop that does not let clients place
    // windows never does): until then x, y, prev_x and prev_y mean nothing, are not written
    // and not applied.
    bool position_known = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // x before the most recent move
    std::int32_t prev_y = 0;  // y before the most recent move
    bool maximized = false;
    bool visible = true;  // written, never updated nor applied while visibility is untracked
    bool decorated = true;
    bool fullscreen = false;

    // A record equal to a new one holds nothing worth restoring.
    bool is_empty() const { return *this == WindowRecord{}; }
    bool operator==(const WindowRecord&) const = default;
};

// Records keyed by window label, in label order.
using StateTable = std::map<std::string, WindowRecord>;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A monitor's rectangle in screen coordinates, logical pixels (as the records).
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the window answers. Every query may fail.
struct WindowQueries {
    std::function<Result<bool>()> is_maximized;
    std::function<Result<bool>()> is_minimized;
    std::function<Result<bool>()> is_fullscreen;
    std::function<Result<bool>()> is_decorated;
    std::function<Result<Size>()> inner_size;
    std::function<Result<Position>()> outer_position;
};

// What the window does. Every action may fail.
struct WindowActions {
    std::function<Status(bool)> set_decorations;
    std::function<Status(Position)> set_position;
    std::function<Status(Size)> set_inner_size;
    std::function<Status()> maximize;
    std::function<Status()> set_fullscreen;
};

// The tracked states the rules may act on where `can_position` says whether the desktop lets
// clients place windows. Where it does not (a Wayland session), positions mean nothing: they
// are neither read, followed nor applied, so the last position known from a session that
// could place the window stays in the record.
std::uint32_t effective_flags(std::uint32_t tracked, bool can_position);

// ---- The file -------------------------------------------------------------------------------

// $XDG_CONFIG_HOME (when set to an absolute path), else $HOME/.config (else the home folder of
// the user's account), then the application identifier, then the state file name. Fails only
// when no home folder can be found at all.
Result<std::filesystem::path> state_file_path();

// The table as JSON: two spaces per nesting level, one member per line, the ten record members
// in their fixed order (six for a record whose position was never known: no x, y, prev_x and
// prev_y), no newline after the final brace.
std::string serialize(const StateTable& table);

// Reads a table written by serialize(); member order and whitespace are free. Any value of the
// wrong type or out of range, a missing record member (x, y, prev_x and prev_y may be missing
// all four together: the position was never known) or anything but an object of objects
// makes the whole text unusable: nullopt. Unknown record members are ignored.
std::optional<StateTable> parse(std::string_view text);

// A state file holds one small record per window: anything larger is not one of ours.
inline constexpr std::size_t kMaxStateFileBytes = 1024 * 1024;

// The table stored at path; an empty table when the file is missing, unreadable or unusable,
// and when the path names anything but a regular file (a FIFO, a device, a folder).
StateTable load(const std::filesystem::path& path);

// Writes the table to path, creating the folder with its missing parents. The new content goes
// to a temporary file in the same folder ("<name>.XXXXXX", locked while it is written) that then
// replaces whatever the path named (a FIFO there is replaced, never written through), so the
// old file stays whole when anything fails and a failed save leaves no temporary behind. A
// process killed during a save leaves its temporary: each save first removes such stale ones.
Status save(const std::filesystem::path& path, const StateTable& table);

// Whether `name` is one of save()'s temporaries for the state file `file_name`: the name, a
// dot and six ASCII letters or digits.
bool is_temporary_name(std::string_view name, std::string_view file_name);

// A temporary is stale, and removed by the next save, when no process holds its lock and it
// is at least kTemporaryGrace old (a save locks its temporary right after creating it).
inline constexpr std::chrono::seconds kTemporaryGrace{2};
bool is_stale_temporary(bool held, std::chrono::nanoseconds age);

// ---- Following the window -------------------------------------------------------------------

// The window was resized: the size is taken only from a window neither maximized nor minimized.
void on_resized(WindowRecord& record, std::uint32_t flags, Size new_inner, bool maximized,
                bool minimized);

// The window was moved: prev_x/prev_y keep the old position. Ignored while minimized.
void on_moved(WindowRecord& record, std::uint32_t flags, Position new_outer, bool minimized);

// Brings the record up to date with the window for the tracked states (at a close request and
// at exit). The first failing query ends the update; what was set before it stays.
Status full_update(WindowRecord& record, std::uint32_t flags, const WindowQueries& window);

// Makes a new record from the window's current state, for a window that had no record or only
// an empty one. "visible" and every untracked aspect keep their new-record values. The first
// failing query ends the filling; what was set before it stays.
Status fill_new_record(WindowRecord& record, std::uint32_t flags, const WindowQueries& window);

// True when at least one corner of the record's outer rectangle lies on one of the monitors.
bool rect_on_any_monitor(const WindowRecord& record, const std::vector<Monitor>& monitors);

// Puts a window back as the record says: decorations, position (only when the desktop lets
// clients place windows and the rectangle is on a monitor), size, maximized, full screen. The
// first failing action ends the restore; what was applied stays.
Status restore(const WindowRecord& record, std::uint32_t flags,
               const std::vector<Monitor>& monitors, bool can_position,
               const WindowActions& window);

// ---- The service's two moments ----------------------------------------------------------------

// A window with this label was created: restores it from a non-empty record, otherwise stores
// a new record filled from the window (also when filling stopped early).
Status on_window_created(StateTable& table, const std::string& label, std::uint32_t flags,
                         const std::vector<Monitor>& monitors, bool can_position,
                         const WindowQueries& queries, const WindowActions& actions);

// Looks up a window that is still open by label; nullopt when it is gone.
using OpenWindowLookup = std::function<std::optional<WindowQueries>(const std::string& label)>;

// At exit: runs the full update for every record whose window is still open (a failed update
// keeps what it set and does not stop the others), then saves the table.
Status update_and_save(const std::filesystem::path& path, StateTable& table, std::uint32_t flags,
                       const OpenWindowLookup& open_window);

// ---- Device and logical pixels ------------------------------------------------------------

// The factor between a window's device pixels and its logical ones (1, 2, ...). The record
// holds logical pixels: read from a window through to_logical, applied through to_device.
// A window whose scale is not known yet (one not shown on a monitor, on Wayland) counts as 1:
// the size applied then is still meant in logical pixels and comes out right once it shows.
// A factor that is no finite number of at least 1 counts as 1.
struct Scale {
    double factor = 1;
};
Size to_logical(Size device, Scale scale);
Position to_logical(Position device, Scale scale);
Monitor to_logical(const Monitor& device, Scale scale);
Size to_device(Size logical, Scale scale);
Position to_device(Position logical, Scale scale);

}  // namespace corvala::window_state
