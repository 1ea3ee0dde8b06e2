/* Real input for a KWin session through its org_kde_kwin_fake_input protocol, as a remote
 * desktop tool sends it:
 *   e2e_fake_input click X Y        the pointer to X,Y (logical pixels), a left click
 *   e2e_fake_input keys CODE...     the Linux key codes pressed in order, released in reverse
 * KWin grants the interface only to programs whose desktop entry lists it in
 * X-KDE-Wayland-Interfaces. Exit status 0 once the compositor has taken the events. */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void global_added(void* data, struct wl_registry* registry, uint32_t name,
                         const char* interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "click") != 0 && strcmp(argv[1], "keys") != 0) ||
        (strcmp(argv[1], "click") == 0 && argc != 4)) {
        fprintf(stderr, "usage: %s click X Y | keys CODE...\n", argv[0]);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "the compositor offers no org_kde_kwin_fake_input version 4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "Corvala end-to-end tests", "real input");
    if (strcmp(argv[1], "click") == 0) {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(atoi(argv[2])),
                                                        wl_fixed_from_int(atoi(argv[3])));
        wl_display_roundtrip(display);
        usleep(100000);
        org_kde_kwin_fake_input_button(fake, BTN_LEFT, 1);
        wl_display_roundtrip(display);
        usleep(50000);
        org_kde_kwin_fake_input_button(fake, BTN_LEFT, 0);
    } else {
        for (int i = 2; i < argc; ++i) {
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(argv[i]), 1);
            wl_display_roundtrip(display);
            usleep(30000);
        }
        for (int i = argc - 1; i >= 2; --i) {
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)atoi(argv[i]), 0);
            wl_display_roundtrip(display);
            usleep(30000);
        }
    }
    int failed = wl_display_roundtrip(display) < 0;
    org_kde_kwin_fake_input_destroy(fake);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return failed;
}
