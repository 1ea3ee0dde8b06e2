// Login autostart: the XDG autostart entry, and the service's "plugin:autostart|…" commands.
#include "shell/services/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "corvala/settings.h"
#include "shell/args.h"
#include "shell/services/services.h"

namespace corvala::autostart {

namespace {

Error os_error(const std::string& what) {
    return make_error(what + ": " + std::strerror(errno));
}

std::filesystem::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config";
}

// One argument of an Exec line: quoted when it holds anything but plain characters, with
// '"', '`', '$' and '\' escaped; '%' is doubled, as field codes would take it otherwise.
std::string quote(const std::string& arg) {
    std::string doubled;
    for (char c : arg) {
        doubled.push_back(c);
        if (c == '%') doubled.push_back('%');
    }
    const bool plain = !doubled.empty() &&
                       doubled.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`=") == std::string::npos;
    if (plain) return doubled;
    std::string out = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    // The file format escapes the backslash once more, and writes line breaks and tabs as
    // escapes: a raw newline would end the Exec line.
    std::string escaped;
    for (char c : out) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot find the executable: " + ec.message());
    return path;
}

Result<std::filesystem::path> entry_path(const std::string& identifier) {
    return config_home() / "autostart" / (identifier + ".desktop");
}

std::string exec_line(const Entry& entry) {
    std::string line = quote(entry.executable.string());
    for (const auto& arg : entry.arguments)
        line.append(" ").append(quote(arg));
    return line;
}

std::string entry_text(const Entry& entry) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += std::string("Name=") + settings::kProductName + "\n";
    text += std::string("Comment=") + settings::kPackageDescription + "\n";
    text += "Exec=" + exec_line(entry) + "\n";
    text += std::string("Icon=") + settings::kAppIdentifier + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Status enable(const Entry& entry) {
    std::error_code ec;
    std::filesystem::create_directories(entry.path.parent_path(), ec);
    if (ec)
        return make_error("cannot create " + entry.path.parent_path().string() + ": " +
                          ec.message());
    const std::string text = entry_text(entry);
    const std::string temp = entry.path.string() + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error("cannot write " + temp);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), entry.path.c_str()) != 0) {
        Error error = os_error("cannot write " + entry.path.string());
        ::unlink(temp.c_str());
        return error;
    }
    return {};
}

Status disable(const Entry& entry) {
    if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT)
        return os_error("cannot remove " + entry.path.string());
    return {};
}

bool is_enabled(const Entry& entry) {
    std::ifstream in(entry.path);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("\nHidden=true") != std::string::npos) return false;
    return text.find("\nExec=" + exec_line(entry) + "\n") != std::string::npos;
}

}  // namespace corvala::autostart

// ---- the service's commands -------------------------------------------------------------

namespace corvala::services {

Service autostart(std::vector<std::string> launch_args) {
    Service service;
    service.name = "autostart";
    service.init = [launch_args = std::move(launch_args)](App& self) -> Status {
        auto entry = [launch_args]() -> Result<autostart::Entry> {
            auto exe = autostart::executable_path();
            if (!exe) return exe.error();
            auto path = autostart::entry_path(settings::kAppIdentifier);
            if (!path) return path.error();
            return autostart::Entry{*path, *exe, launch_args};
        };
        self.register_command("plugin:autostart|enable", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            answer(invoke, autostart::enable(*e));
        });
        self.register_command("plugin:autostart|disable", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            answer(invoke, autostart::disable(*e));
        });
        self.register_command("plugin:autostart|is_enabled", [entry](App&, Invoke& invoke) {
            auto e = entry();
            if (!e) return invoke.reject(e.error().description());
            invoke.resolve(autostart::is_enabled(*e));
        });
        return {};
    };
    return service;
}

}  // namespace corvala::services
