// Plain records shared by the application object and the platform backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/json.h"

namespace corvala {

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;  // top-left corner, physical pixels
    PhysicalSize size;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// An RGBA image, 8 bits per channel, straight alpha, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The bytes of width × height straight RGBA pixels; nothing when the count does not fit.
inline std::optional<std::size_t> rgba_size(std::uint64_t width, std::uint64_t height) {
    std::size_t pixels = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, 4u, &bytes))
        return std::nullopt;
    return bytes;
}

// Whether the image's pixel data is exactly its width × height × 4 bytes.
inline bool rgba_matches(const Image& image) {
    return rgba_size(image.width, image.height) == image.rgba.size();
}

// Taskbar progress of one window. Only None and Normal are used by the client.
enum class ProgressStatus { None, Normal, Indeterminate, Paused, Error };
struct ProgressBarState {
    ProgressStatus status = ProgressStatus::None;
    std::optional<std::uint64_t> progress;  // percent, 0..100
    bool operator==(const ProgressBarState&) const = default;
};

enum class Theme { Light, Dark };

// Settings of a window built at start, from the compiled-in configuration.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // initial page; relative to the local asset origin when not absolute
    double width = 0, height = 0;          // logical pixels
    double min_width = 0, min_height = 0;  // logical pixels
    bool center = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    Theme theme = Theme::Dark;
    std::uint8_t background_rgba[4] = {10, 10, 10, 255};
    bool zoom_hotkeys = false;
    bool drag_drop = true;
    std::string browser_args;  // kept as data: the Linux web view has no switch string
};

// Window events as the shell reports them. A minimise is reported as a Resized event,
// so listeners that hide a minimised window see it there.
struct WindowEvent {
    enum class Kind {
        Resized,
        Moved,
        CloseRequested,
        Destroyed,
        Focused,
        ScaleFactorChanged,
        ThemeChanged
    };
    Kind kind = Kind::Resized;
    PhysicalSize size;          // Resized
    PhysicalPosition position;  // Moved
    bool focused = false;       // Focused
};

// System-wide hotkeys.
enum class Modifier : std::uint32_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
struct Shortcut {
    // The names are optional, so {modifiers, code} stays a complete shortcut.
    Shortcut(std::uint32_t modifiers_ = 0, std::string code_ = {}, std::string id_ = {},
             std::string description_ = {})
        : modifiers(modifiers_),
          code(std::move(code_)),
          id(std::move(id_)),
          description(std::move(description_)) {}
    std::uint32_t modifiers = 0;  // Modifier bits
    std::string code;             // UI Events key code, e.g. "KeyR"
    // For desktops that let the user bind and review the shortcuts of applications (the XDG
    // desktop portal): a stable identifier and what the shortcut does, in the user's words.
    std::string id;
    std::string description;
    bool operator==(const Shortcut&) const = default;
};
enum class ShortcutState { Pressed, Released };

// Tray icon events.
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
    std::string id;  // tray icon identifier
};

// Native menus are built from backend-owned nodes addressed by a handle.
using MenuHandle = std::uint64_t;
enum class PredefinedItem { Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Quit };

struct TrayIconDesc {
    std::string id;
    Image icon;
    std::string tooltip;
    std::string title;
    std::optional<MenuHandle> menu;
    bool show_menu_on_left_click = true;
    // When set, the backend answers this request of App::begin_async once, when the desktop
    // has taken the icon (null) or has not (the error why): creation itself does not wait.
    std::optional<std::uint64_t> ready_request;
};

// Native dialogs.
enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
    std::string parent_label;  // window the dialog belongs to, may be empty
};
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct FileDialog {
    bool save = false;
    bool multiple = false;
    bool directory = false;
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
    std::string parent_label;
};

struct Notification {
    std::string title;
    std::string body;
    std::string icon;
};

// The desktop's word that the user asked for a window: a launcher's startup-notification id
// (DESKTOP_STARTUP_ID, X11) and an xdg-activation token (XDG_ACTIVATION_TOKEN, Wayland).
struct ActivationToken {
    std::string startup_id;
    std::string xdg_token;
};

}  // namespace corvala
