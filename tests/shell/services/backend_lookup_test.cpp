// Where the executable looks for its window backend.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvala/settings.h"
#include "shell/services/services.h"

namespace corvala::services {
namespace {

namespace fs = std::filesystem;

bool under(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

TEST(BackendLibraryCandidates, AStagedTreeFindsItsOwnCopyBeforeTheInstalledOne) {
    const fs::path root = "/tmp/stage/usr";
    const auto candidates = backend_library_candidates(root / "bin" / "corvala_desktop");
    // The build tree's bin/../lib comes first; the configured absolute folder last.
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates.front(), root / "lib" / "libcorvala_gtk.so");
    EXPECT_EQ(candidates.back(), fs::path(settings::kBackendLibraryDir) / "libcorvala_gtk.so");
    // The installed layout under the same root, as configured and as Debian lays it out.
    const auto has = [&](const fs::path& p) {
        return std::find(candidates.begin(), candidates.end(), p) != candidates.end();
    };
    EXPECT_TRUE(has((root / "bin" / settings::kBackendLibraryRelativeDir / "libcorvala_gtk.so")
                        .lexically_normal()));
    if (*settings::kLibraryArchitecture) {
        EXPECT_TRUE(has(root / "lib" / settings::kLibraryArchitecture / "corvala-desktop" /
                        "libcorvala_gtk.so"));
    }
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
        EXPECT_TRUE(under(candidates[i], root)) << candidates[i];
        EXPECT_EQ(std::count(candidates.begin(), candidates.end(), candidates[i]), 1);
    }
}

TEST(BackendLibraryCandidates, WithoutTheExecutablePathOnlyTheConfiguredFolder) {
    EXPECT_EQ(backend_library_candidates({}),
              std::vector<fs::path>{fs::path(settings::kBackendLibraryDir) / "libcorvala_gtk.so"});
}

}  // namespace
}  // namespace corvala::services
