// Loading the product's GTK backend library.
#include "shell/services/services.h"

#include <dlfcn.h>

#include <algorithm>

#include "corvala/settings.h"

namespace corvala::services {

// Builds the places to look, in the order load_gtk_backend tries them. For /opt/x/bin/app the
// prefix is /opt/x and the first entry is /opt/x/lib/libcorvala_gtk.so. An empty exe leaves only
// the fixed folder from the settings.
std::vector<std::filesystem::path> backend_library_candidates(const std::filesystem::path& exe) {
    constexpr const char* kFile = "libcorvala_gtk.so";
    std::vector<std::filesystem::path> candidates;
    auto add = [&candidates](std::filesystem::path path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    };
    if (!exe.empty()) {
        const std::filesystem::path bin = exe.parent_path();
        const std::filesystem::path prefix = bin.parent_path();
        add(prefix / "lib" / kFile);
        // Resolved as text only, so a ".." is folded before add compares the path with those
        // already listed.
        add((bin / settings::kBackendLibraryRelativeDir / kFile).lexically_normal());
        if (*settings::kLibraryArchitecture)
            add(prefix / "lib" / settings::kLibraryArchitecture / "corvala-desktop" / kFile);
        add(prefix / "lib" / "corvala-desktop" / kFile);
    }
    add(std::filesystem::path(settings::kBackendLibraryDir) / kFile);
    return candidates;
}

// Takes the first candidate that opens. A library that fails to open only adds its reason and the
// search goes on, but one that opens without yielding a backend ends it. The handle stays open on
// success, because the returned backend's code lives in that library.
Result<std::unique_ptr<Backend>> load_gtk_backend() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe.clear();
    std::string errors;
    for (const auto& path : backend_library_candidates(exe)) {
        if (!std::filesystem::exists(path, ec)) continue;
        // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be
        // tried, not at a later call.
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            errors += std::string(errors.empty() ? "" : "; ") + ::dlerror();
            continue;
        }
        using Create = Backend* (*)();
        auto create = reinterpret_cast<Create>(::dlsym(lib, "corvala_create_gtk_backend"));
        if (!create) return make_error(path.string() + ": no corvala_create_gtk_backend");
        Backend* backend = create();
        if (!backend) return make_error(path.string() + ": backend could not be created");
        return std::unique_ptr<Backend>(backend);
    }
    if (errors.empty()) errors = "libcorvala_gtk.so not found";
    return make_error("cannot load the window backend: " + errors);
}

}  // namespace corvala::services
