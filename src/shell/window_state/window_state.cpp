#include "shell/window_state/window_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "corvala/settings.h"
#include "shell/ascii.h"

namespace corvala::window_state {

namespace {

namespace fs = std::filesystem;

Error errno_error(const std::string& what, const fs::path& path, int err) {
    return make_error(what + " " + path.string() + ": " + std::strerror(err));
}

bool tracked(std::uint32_t flags, std::uint32_t state) {
    return (flags & state) != 0;
}

// ---- Reading a record ----

bool read_unsigned32(const nlohmann::json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned()) return false;  // negative, fractional or not a number
    const auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_signed32(const nlohmann::json& value, std::int32_t& out) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
        out = static_cast<std::int32_t>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        out = static_cast<std::int32_t>(v);
        return true;
    }
    return false;
}

bool read_bool(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

template <class T, class Reader>
bool read_member(const nlohmann::json& object, const char* key, T& out, Reader reader) {
    const auto it = object.find(key);
    return it != object.end() && reader(*it, out);
}

std::optional<WindowRecord> read_record(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    WindowRecord r;
    const char* const position_members[] = {"x", "y", "prev_x", "prev_y"};
    std::size_t present = 0;
    for (const char* name : position_members)
        present += object.contains(name) ? 1 : 0;
    r.position_known = present == std::size(position_members);
    if (present != 0 && !r.position_known) return std::nullopt;
    const bool position =
        !r.position_known || (read_member(object, "x", r.x, read_signed32) &&
                              read_member(object, "y", r.y, read_signed32) &&
                              read_member(object, "prev_x", r.prev_x, read_signed32) &&
                              read_member(object, "prev_y", r.prev_y, read_signed32));
    const bool ok = position && read_member(object, "width", r.width, read_unsigned32) &&
                    read_member(object, "height", r.height, read_unsigned32) &&
                    read_member(object, "maximized", r.maximized, read_bool) &&
                    read_member(object, "visible", r.visible, read_bool) &&
                    read_member(object, "decorated", r.decorated, read_bool) &&
                    read_member(object, "fullscreen", r.fullscreen, read_bool);
    if (!ok) return std::nullopt;
    return r;
}

// ---- Reading and writing the file ----

// The whole content of the file at path when it is a regular file of at most
// kMaxStateFileBytes; nullopt otherwise. Opened without blocking: a FIFO (or a device) at the
// path must not stall the start, and is refused by the check after the open.
std::optional<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxStateFileBytes)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxStateFileBytes) {  // grew while being read
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// Writes all of data to fd, retrying short writes and interruptions.
bool write_all(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for the file.
void sync_folder(const fs::path& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Removes the temporaries in `folder` that is_stale_temporary() names stale. Entries that
// vanish or cannot be opened meanwhile are skipped; nothing here can fail the save.
void remove_stale_temporaries(const fs::path& folder, const std::string& file_name) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        ::close(dir);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!is_temporary_name(name, file_name)) continue;
        // Only plain files of this user; never through a link, never blocking on a FIFO.
        const int fd =
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool plain =
            ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        // A save in progress holds its temporary locked; a killed one's lock died with it.
        const bool held = !plain || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (plain && is_stale_temporary(held, now - modified)) ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(listing);
}

Position to_position(std::int32_t x, std::int32_t y) {
    return Position{x, y};
}

}  // namespace

// ---- The file -------------------------------------------------------------------------------

Result<std::filesystem::path> state_file_path() {
    fs::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') {
            config = fs::path(home) / ".config";
        } else {
            passwd pw{};
            passwd* found = nullptr;
            std::string buffer(16384, '\0');
            if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
                found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
                return make_error("no home folder for the window-state file");
            }
            config = fs::path(found->pw_dir) / ".config";
        }
    }
    return config / settings::kAppIdentifier / kStateFileName;
}

std::string serialize(const StateTable& table) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [label, r] : table) {
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["width"] = r.width;
        record["height"] = r.height;
        if (r.position_known) {
            record["x"] = r.x;
            record["y"] = r.y;
            record["prev_x"] = r.prev_x;
            record["prev_y"] = r.prev_y;
        }
        record["maximized"] = r.maximized;
        record["visible"] = r.visible;
        record["decorated"] = r.decorated;
        record["fullscreen"] = r.fullscreen;
        root[label] = std::move(record);
    }
    // A label that is not valid UTF-8 is written with replacement characters instead of failing.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<StateTable> parse(std::string_view text) {
    const auto root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    StateTable table;
    for (const auto& [label, value] : root.items()) {
        auto record = read_record(value);
        if (!record) return std::nullopt;
        table[label] = *record;
    }
    return table;
}

StateTable load(const std::filesystem::path& path) {
    const auto text = read_file(path);
    if (!text) return {};
    try {
        auto table = parse(*text);
        return table ? std::move(*table) : StateTable{};
    } catch (...) {  // out of memory on an absurd file: start afresh like any unusable file
        return {};
    }
}

Status save(const std::filesystem::path& path, const StateTable& table) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error("cannot create " + folder.string() + ": " + ec.message());

    remove_stale_temporaries(folder, path.filename().string());
    std::string temp = (folder / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno_error("cannot create a temporary file in", folder, errno);
    // Held until the file is closed: the next save's clean-up leaves it alone meanwhile.
    (void)::flock(fd, LOCK_EX);

    const auto fail = [&](const char* what, int err) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(what, temp, err);
    };
    // An ordinary configuration file: the user reads and writes, others may read.
    if (::fchmod(fd, 0644) != 0) return fail("cannot set permissions of", errno);
    if (!write_all(fd, serialize(table))) return fail("cannot write", errno);
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error("cannot close", temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_error("cannot replace", path, err);
    }
    sync_folder(folder);
    return {};
}

bool is_temporary_name(std::string_view name, std::string_view file_name) {
    if (name.size() != file_name.size() + 7 || !name.starts_with(file_name) ||
        name[file_name.size()] != '.')
        return false;
    for (char c : name.substr(file_name.size() + 1))
        if (!ascii::is_alnum(static_cast<unsigned char>(c))) return false;
    return true;
}

bool is_stale_temporary(bool held, std::chrono::nanoseconds age) {
    // The age closes the moment between the temporary's creation and its lock.
    return !held && age >= kTemporaryGrace;
}

// ---- Following the window -------------------------------------------------------------------

void on_resized(WindowRecord& record, std::uint32_t flags, Size new_inner, bool maximized,
                bool minimized) {
    if (!tracked(flags, kSize) || maximized || minimized) return;
    record.width = new_inner.width;
    record.height = new_inner.height;
}

std::uint32_t effective_flags(std::uint32_t tracked, bool can_position) {
    return can_position ? tracked : tracked & ~std::uint32_t{kPosition};
}

void on_moved(WindowRecord& record, std::uint32_t flags, Position new_outer, bool minimized) {
    if (!tracked(flags, kPosition) || minimized) return;
    record.prev_x = record.position_known ? record.x : new_outer.x;
    record.prev_y = record.position_known ? record.y : new_outer.y;
    record.position_known = true;
    record.x = new_outer.x;
    record.y = new_outer.y;
}

Status full_update(WindowRecord& record, std::uint32_t flags, const WindowQueries& window) {
    const bool geometry = tracked(flags, kSize | kPosition);
    bool maximized = false;
    bool minimized = false;
    if (geometry || tracked(flags, kMaximized)) {
        auto answer = window.is_maximized();
        if (!answer) return answer.error();
        maximized = *answer;
    }
    if (geometry) {
        auto answer = window.is_minimized();
        if (!answer) return answer.error();
        minimized = *answer;
    }
    if (tracked(flags, kMaximized)) record.maximized = maximized;
    if (tracked(flags, kFullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return answer.error();
        record.fullscreen = *answer;
    }
    if (tracked(flags, kDecorations)) {
        auto answer = window.is_decorated();
        if (!answer) return answer.error();
        record.decorated = *answer;
    }
    const bool normal = !maximized && !minimized;
    if (tracked(flags, kSize) && normal) {
        auto size = window.inner_size();
        if (!size) return size.error();
        if (size->width > 0 && size->height > 0) {
            record.width = size->width;
            record.height = size->height;
        }
    }
    if (tracked(flags, kPosition) && normal) {
        auto position = window.outer_position();
        if (!position) return position.error();
        if (!record.position_known) {
            record.prev_x = position->x;
            record.prev_y = position->y;
        }
        record.position_known = true;
        record.x = position->x;
        record.y = position->y;
    }
    return {};
}

Status fill_new_record(WindowRecord& record, std::uint32_t flags, const WindowQueries& window) {
    record = WindowRecord{};
    if (tracked(flags, kSize)) {
        auto size = window.inner_size();
        if (!size) return size.error();
        record.width = size->width;
        record.height = size->height;
    }
    if (tracked(flags, kPosition)) {
        auto position = window.outer_position();
        if (!position) return position.error();
        record.position_known = true;
        record.x = record.prev_x = position->x;
        record.y = record.prev_y = position->y;
    }
    if (tracked(flags, kMaximized)) {
        auto answer = window.is_maximized();
        if (!answer) return answer.error();
        record.maximized = *answer;
    }
    if (tracked(flags, kDecorations)) {
        auto answer = window.is_decorated();
        if (!answer) return answer.error();
        record.decorated = *answer;
    }
    if (tracked(flags, kFullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return answer.error();
        record.fullscreen = *answer;
    }
    return {};
}

bool rect_on_any_monitor(const WindowRecord& record, const std::vector<Monitor>& monitors) {
    // 64-bit arithmetic: a right or bottom edge may lie beyond the 32-bit range.
    const std::int64_t left = record.x;
    const std::int64_t top = record.y;
    const std::int64_t right = left + record.width;
    const std::int64_t bottom = top + record.height;
    const std::int64_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (const Monitor& m : monitors) {
        const std::int64_t m_left = m.x;
        const std::int64_t m_top = m.y;
        const std::int64_t m_right = m_left + m.width;
        const std::int64_t m_bottom = m_top + m.height;
        for (const auto& c : corners) {
            if (c[0] >= m_left && c[1] >= m_top && c[0] < m_right && c[1] < m_bottom) return true;
        }
    }
    return false;
}

Status restore(const WindowRecord& record, std::uint32_t flags,
               const std::vector<Monitor>& monitors, bool can_position,
               const WindowActions& window) {
    if (tracked(flags, kDecorations)) {
        if (auto s = window.set_decorations(record.decorated); !s) return s;
    }
    // Where the desktop places windows itself, a saved position is neither applied nor replaced.
    if (tracked(flags, kPosition) && can_position && record.position_known &&
        rect_on_any_monitor(record, monitors)) {
        const Position target = record.maximized ? to_position(record.prev_x, record.prev_y)
                                                 : to_position(record.x, record.y);
        if (auto s = window.set_position(target); !s) return s;
    }
    if (tracked(flags, kSize)) {
        if (auto s = window.set_inner_size(Size{record.width, record.height}); !s) return s;
    }
    if (tracked(flags, kMaximized) && record.maximized) {
        if (auto s = window.maximize(); !s) return s;
    }
    if (tracked(flags, kFullscreen) && record.fullscreen) {
        if (auto s = window.set_fullscreen(); !s) return s;
    }
    return {};
}

// ---- The service's two moments ----------------------------------------------------------------

Status on_window_created(StateTable& table, const std::string& label, std::uint32_t flags,
                         const std::vector<Monitor>& monitors, bool can_position,
                         const WindowQueries& queries, const WindowActions& actions) {
    const auto it = table.find(label);
    if (it != table.end() && !it->second.is_empty()) {
        return restore(it->second, flags, monitors, can_position, actions);
    }
    WindowRecord record;
    Status filled = fill_new_record(record, flags, queries);
    table[label] = record;
    return filled;
}

Status update_and_save(const std::filesystem::path& path, StateTable& table, std::uint32_t flags,
                       const OpenWindowLookup& open_window) {
    for (auto& [label, record] : table) {
        if (auto window = open_window(label)) {
            // A window that stops answering keeps what was learnt so far; the others go on.
            (void)full_update(record, flags, *window);
        }
    }
    return save(path, table);
}

// ---- Device and logical pixels ------------------------------------------------------------

namespace {

double factor_of(Scale scale) {
    return std::isfinite(scale.factor) && scale.factor >= 1 ? scale.factor : 1;
}

template <class T>
T scaled(T value, double by) {
    const double v = std::round(static_cast<double>(value) * by);
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(v, lo, hi));
}

}  // namespace

Size to_logical(Size device, Scale scale) {
    const double by = 1 / factor_of(scale);
    return {scaled(device.width, by), scaled(device.height, by)};
}

Position to_logical(Position device, Scale scale) {
    const double by = 1 / factor_of(scale);
    return {scaled(device.x, by), scaled(device.y, by)};
}

Monitor to_logical(const Monitor& device, Scale scale) {
    const double by = 1 / factor_of(scale);
    return {scaled(device.x, by), scaled(device.y, by), scaled(device.width, by),
            scaled(device.height, by)};
}

Size to_device(Size logical, Scale scale) {
    const double by = factor_of(scale);
    return {scaled(logical.width, by), scaled(logical.height, by)};
}

Position to_device(Position logical, Scale scale) {
    const double by = factor_of(scale);
    return {scaled(logical.x, by), scaled(logical.y, by)};
}

}  // namespace corvala::window_state
