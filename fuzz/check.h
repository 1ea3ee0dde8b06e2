// What the fuzz targets share: a property that does not hold stops the run with the input
// that broke it (libFuzzer keeps it as a crash file; the replay driver fails its test).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvala::fuzz {

[[noreturn]] inline void property_failed(const std::string& what) {
    std::fprintf(stderr, "property failed: %s\n", what.c_str());
    std::abort();
}

inline void require(bool holds, const std::string& what) {
    if (!holds) property_failed(what);
}

}  // namespace corvala::fuzz
