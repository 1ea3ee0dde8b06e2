// The guard at every entry from a GLib callback into the client's code: no C++ exception may
// unwind through GLib's C frames.
#pragma once

#include <glib.h>

#include <exception>

namespace corvala::gtk {

// Runs `body`; an exception it throws ends there, with one line on stderr naming `where`.
template <class F>
void guarded(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        g_printerr("corvala: %s: %s\n", where, e.what());
    } catch (...) {
        g_printerr("corvala: %s: unexpected exception\n", where);
    }
}

}  // namespace corvala::gtk
