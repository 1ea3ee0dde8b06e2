// Fuzz target: deep-link announcements (the JSON list of URLs another process announces),
// delivered to the client on the headless backend. Nothing crashes; a list with any bad
// element opens nothing; otherwise the links the deep-link validator accepts are opened, and
// as the client coalesces the navigations of one turn, the main web view navigates once, to
// the last accepted link's path on the remote origin.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "client_app.h"
#include "corvala/settings.h"
#include "lib/launch.h"
#include "lib/navigation.h"

using corvala::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<corvala::App> app = corvala::fuzz::start_client_app();
    auto& backend = corvala::fuzz::headless_of(*app);
    const std::string text(reinterpret_cast<const char*>(data), size);

    backend.clear_log();
    backend.announce_deep_links(text);
    backend.run_posted();
    std::vector<std::string> navigations;
    const std::string origin = corvala::settings::kRemoteOrigin;
    const std::string prefix = "navigate main window.location.assign('" + origin;
    require(backend.log_of({"eval"}).empty(), "an announcement ran a script of its own");
    for (const std::string& line : backend.log_of({"navigate"})) {
        // The script and the engine's own load name the same address.
        const auto split = line.find("') -> ");
        require(line.starts_with(prefix) && split != std::string::npos,
                "an announcement ran something else: " + line.substr(0, 300));
        std::string path = line.substr(prefix.size(), split - prefix.size());
        require(line.substr(split + 6) == origin + path,
                "the engine would load another address: " + line.substr(0, 300));
        navigations.push_back(std::move(path));
    }
    std::optional<std::string> last_accepted;
    if (const auto urls = corvala::parse_deep_link_announcement(text)) {
        for (const std::string& url : *urls)
            if (auto path = corvala::deep_link_path(url)) last_accepted = std::move(*path);
    }
    if (!last_accepted) {
        require(navigations.empty(), "a navigation without an accepted link");
    } else {
        require(navigations.size() == 1 && navigations.front() == *last_accepted,
                "not one navigation to the last accepted link " + *last_accepted);
    }
    return 0;
}
