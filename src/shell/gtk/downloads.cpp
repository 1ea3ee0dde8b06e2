#include "shell/gtk/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/gtk/glib_holder.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/permissions.h"

namespace corvala::gtk {

std::string sanitize_download_name(std::string_view suggested) {
    // Only what follows the last separator counts, whichever separator the server used.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (const char c : suggested) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        name += c;
    }
    // No hidden files and no names made of dots or blanks alone.
    const auto first = name.find_first_not_of(". ");
    if (first == std::string::npos) return "download";
    name.erase(0, first);
    const auto last = name.find_last_not_of(' ');
    name.erase(last + 1);
    if (name.size() > 200) name.resize(200);
    if (!g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) {
        GCharPtr valid(g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size())));
        name = valid.get();
    }
    return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    std::string stem(has_extension ? name.substr(0, dot) : name);
    std::string extension(has_extension ? name.substr(dot) : std::string_view());
    return stem + " (" + std::to_string(n) + ")" + extension;
}

Result<std::string> reserve_download_path(const std::string& dir, std::string_view suggested) {
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0)
        return make_error("cannot create " + dir + ": " + std::strerror(errno));
    const std::string name = sanitize_download_name(suggested);
    for (unsigned n = 0; n < 10000; ++n) {
        GCharPtr path(g_build_filename(dir.c_str(), numbered_name(name, n).c_str(), nullptr));
        std::string result(path.get());
        const int fd = ::open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return result;
        }
        if (errno != EEXIST)
            return make_error("cannot create " + result + ": " + std::strerror(errno));
    }
    return make_error("no free file name for " + name + " in " + dir);
}

std::string download_initiator(std::string_view uri, std::string_view referer) {
    if (url_scheme(uri) == "blob") return origin_of_uri(uri);
    return origin_of_uri(referer);
}

std::string downloads_dir() {
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir && *dir) return dir;
    GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    return fallback.get();
}

}  // namespace corvala::gtk
