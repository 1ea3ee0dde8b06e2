"""Every command the capability opens, called once from an allowed page: it answers, never
with a refusal or as an unknown command, and the well-defined ones with their values."""

import json
import os
import time

from harness.sandbox import wait_for
from scenarios.capability import ALL_GRANTED, is_maximized
from scenarios.common import expect, start_client

W = {"label": "main"}

# (command, args, check of the value when the call resolves; None: any value). Commands
# whose call needs a resource made first are in CHAINS below.
TABLE = [
    ("plugin:app|version", {}, lambda v: v == "1.1.0"),
    ("plugin:app|name", {}, lambda v: v == "Corvala"),
    ("plugin:app|identifier", {}, lambda v: v == "app.corvala.desktop"),
    ("plugin:app|bundle_type", {}, None),
    ("plugin:app|supports_multiple_windows", {}, lambda v: isinstance(v, bool)),
    ("plugin:app|shell_version", {}, lambda v: isinstance(v, str) and v),
    ("plugin:app|register_listener", {"event": "e2e", "handler": 1}, None),
    ("plugin:app|remove_listener", {"event": "e2e", "handler": 1}, None),
    ("plugin:event|emit", {"event": "e2e-ping", "payload": {"a": 1}}, None),
    ("plugin:event|emit_to", {"target": {"kind": "Any"}, "event": "e2e-ping", "payload": 1},
     None),
    ("plugin:path|resolve_directory", {"directory": "config"}, None),
    ("plugin:path|resolve", {"paths": ["/a/b", "../c"]}, lambda v: v == "/a/c"),
    ("plugin:path|normalize", {"path": "/a//b/./c/.."}, lambda v: v == "/a/b"),
    ("plugin:path|join", {"paths": ["/a", "b", "c.txt"]}, lambda v: v == "/a/b/c.txt"),
    ("plugin:path|dirname", {"path": "/a/b/c.txt"}, lambda v: v == "/a/b"),
    ("plugin:path|extname", {"path": "/a/b/c.txt"}, lambda v: v in ("txt", ".txt")),
    ("plugin:path|basename", {"path": "/a/b/c.txt"}, lambda v: v == "c.txt"),
    ("plugin:path|is_absolute", {"path": "/a"}, lambda v: v is True),
    ("plugin:webview|get_all_webviews", {}, lambda v: isinstance(v, list) and v),
    ("plugin:webview|webview_position", W, None),
    ("plugin:webview|webview_size", W, None),
    ("plugin:window|get_all_windows", {}, lambda v: v == ["main"]),
    ("plugin:window|scale_factor", W, lambda v: v == 1),
    ("plugin:window|inner_position", W, None),
    ("plugin:window|outer_position", W, None),
    ("plugin:window|inner_size", W, lambda v: isinstance(v, dict) and v.get("width") == 1440),
    ("plugin:window|outer_size", W, lambda v: isinstance(v, dict) and v.get("width") >= 1440),
    ("plugin:window|is_fullscreen", W, lambda v: v is False),
    ("plugin:window|is_minimized", W, lambda v: v is False),
    ("plugin:window|is_maximized", W, lambda v: v is False),
    ("plugin:window|is_focused", W, lambda v: isinstance(v, bool)),
    ("plugin:window|is_decorated", W, lambda v: v is True),
    ("plugin:window|is_resizable", W, lambda v: v is True),
    ("plugin:window|is_maximizable", W, lambda v: v is True),
    ("plugin:window|is_minimizable", W, lambda v: v is True),
    ("plugin:window|is_closable", W, lambda v: v is True),
    ("plugin:window|is_visible", W, lambda v: v is True),
    ("plugin:window|is_enabled", W, lambda v: v is True),
    ("plugin:window|title", W, lambda v: v == "Corvala"),
    ("plugin:window|current_monitor", W, None),
    ("plugin:window|primary_monitor", W, None),
    ("plugin:window|monitor_from_point", dict(W, x=10, y=10), None),
    ("plugin:window|available_monitors", W, lambda v: isinstance(v, list) and len(v) == 1),
    ("plugin:window|cursor_position", W, None),
    ("plugin:window|theme", W, lambda v: v == "dark"),
    ("plugin:window|is_always_on_top", W, lambda v: v is False),
    ("plugin:window|activity_name", W, None),
    ("plugin:window|scene_identifier", W, None),
    ("plugin:window|set_title", dict(W, value="Corvala e2e"), None),
    ("plugin:window|set_title", dict(W, value="Corvala"), None),
    ("plugin:window|set_focus", W, None),
    ("plugin:window|start_dragging", W, None),
    ("plugin:autostart|is_enabled", {}, lambda v: v is False),
    ("plugin:autostart|enable", {}, None),
    ("plugin:autostart|is_enabled", {}, lambda v: v is True),
    ("plugin:autostart|disable", {}, None),
    ("plugin:autostart|is_enabled", {}, lambda v: v is False),
    ("plugin:clipboard-manager|write_text", {"text": "corvala e2e clip"}, None),
    ("plugin:clipboard-manager|read_text", {}, lambda v: v == "corvala e2e clip"),
    ("plugin:notification|is_permission_granted", {}, None),
    ("plugin:notification|request_permission", {}, None),
    ("plugin:notification|permission_state", {}, None),
    ("plugin:notification|check_permissions", {}, None),
    ("plugin:notification|notify", {"options": {"title": "t", "body": "b"}}, None),
    ("plugin:notification|show", {"options": {"title": "t2", "body": "b2"}}, None),
    ("plugin:notification|register_action_types", {"types": []}, None),
    ("plugin:notification|register_listener", {"event": "actionPerformed", "handler": 2},
     None),
    ("plugin:notification|cancel", {"notifications": [1]}, None),
    ("plugin:notification|get_pending", {}, None),
    ("plugin:notification|get_active", {}, None),
    ("plugin:notification|remove_active", {"notifications": []}, None),
    ("plugin:notification|batch", {"notifications": []}, None),
    ("plugin:notification|list_channels", {}, None),
    ("plugin:notification|create_channel", {"id": "c", "name": "c"}, None),
    ("plugin:notification|delete_channel", {"id": "c"}, None),
    ("plugin:opener|open_url", {"url": "mailto:someone@example.com"}, None),
    ("plugin:opener|reveal_item_in_dir", {"path": "/etc/hostname"}, None),
    ("plugin:event|listen", {"event": "e2e-x", "handler": 9}, lambda v: v is not None),
    ("plugin:event|unlisten", {"event": "e2e-x", "eventId": 999999}, None),
]

DIALOGS = [("plugin:dialog|message", {"message": "Hello from e2e", "title": "e2e"}),
           ("plugin:dialog|open", {"options": {}}),
           ("plugin:dialog|save", {"options": {}})]

# Commands exercised through a resource made first; each step may use `rid` of step 0.
CHAINS = [
    [("plugin:image|new", {"rgba": [255, 0, 0, 255] * 4, "width": 2, "height": 2}),
     ("plugin:image|size", {}), ("plugin:image|rgba", {}), ("plugin:resources|close", {})],
    [("plugin:image|from_bytes", {"bytes": []}), ],
    [("plugin:image|from_path", {"path": "/nonexistent.png"}), ],
    [("plugin:menu|new", {"kind": "Menu", "options": {}}),
     ("plugin:menu|items", {"kind": "Menu"}), ("plugin:menu|get", {"kind": "Menu", "id": "x"}),
     ("plugin:menu|append", {"kind": "Menu", "items": []}),
     ("plugin:menu|prepend", {"kind": "Menu", "items": []}),
     ("plugin:menu|insert", {"kind": "Menu", "items": [], "position": 0}),
     ("plugin:menu|remove", {"kind": "Menu", "item": [0, "MenuItem"]}),
     ("plugin:menu|remove_at", {"kind": "Menu", "position": 0}),
     ("plugin:menu|text", {"kind": "Menu"}), ("plugin:menu|set_text", {"kind": "Menu",
                                                                       "text": "x"}),
     ("plugin:menu|is_enabled", {"kind": "Menu"}),
     ("plugin:menu|set_enabled", {"kind": "Menu", "enabled": True}),
     ("plugin:menu|set_accelerator", {"kind": "Menu", "accelerator": None}),
     ("plugin:menu|is_checked", {"kind": "Menu"}),
     ("plugin:menu|set_checked", {"kind": "Menu", "checked": False}),
     ("plugin:menu|set_icon", {"kind": "Menu", "icon": None}),
     ("plugin:menu|popup", {"kind": "Menu", "window": "main", "at": None}),
     ("plugin:menu|set_as_windows_menu_for_nsapp", {"kind": "Menu"}),
     ("plugin:menu|set_as_help_menu_for_nsapp", {"kind": "Menu"}),
     ("plugin:resources|close", {})],
    [("plugin:menu|create_default", {}), ("plugin:menu|set_as_app_menu", {}),
     ("plugin:menu|set_as_window_menu", {"window": "main"})],
    [("plugin:tray|new", {"options": {"id": "e2e-tray", "tooltip": "e2e"}}),
     ("plugin:tray|get_by_id", {"id": "e2e-tray"}),
     ("plugin:tray|set_tooltip", {"tooltip": "e2e 2"}),
     ("plugin:tray|set_title", {"title": "e2e"}),
     ("plugin:tray|set_icon", {"icon": None}), ("plugin:tray|set_menu", {"menu": None}),
     ("plugin:tray|set_visible", {"visible": True}),
     ("plugin:tray|set_temp_dir_path", {"path": None}),
     ("plugin:tray|set_icon_as_template", {"asTemplate": False}),
     ("plugin:tray|set_icon_with_as_template", {"icon": None, "asTemplate": False}),
     ("plugin:tray|set_show_menu_on_left_click", {"onLeft": False}),
     ("plugin:tray|remove_by_id", {"id": "e2e-tray"})],
]


def acceptable(res):
    """Resolved, or rejected in a documented way: not refused, not unknown."""
    if res["ok"]:
        return True
    err = str(res.get("error"))
    return "not allowed" not in err and "not found" not in err.split(":")[0] and err


def every_command_answers(sb):
    client, window, agent = start_client(sb)
    problems = []
    called = set()

    def call(cmd, args, check=None):
        called.add(cmd)
        res = sb.origin.invoke(agent, cmd, args, timeout=20)
        if not acceptable(res):
            problems.append("%s %s -> %s" % (cmd, json.dumps(args)[:80], res.get("error")))
        elif res["ok"] and check is not None and not check(res.get("value")):
            problems.append("%s %s -> unexpected value %r" % (cmd, json.dumps(args)[:80],
                                                              res.get("value")))
        return res

    for cmd, args, check in TABLE:
        call(cmd, args, check)
    entry = os.path.join(sb.xdg["XDG_CONFIG_HOME"], "autostart", "app.corvala.desktop.desktop")
    expect(not os.path.exists(entry), "autostart disabled removes the entry")
    for chain in CHAINS:
        first_cmd, first_args = chain[0]
        res = call(first_cmd, first_args)
        rid = None
        if res["ok"]:
            v = res.get("value")
            rid = v.get("rid") if isinstance(v, dict) else v
            if isinstance(v, list) and v:
                rid = v[0]
        for cmd, args in chain[1:]:
            call(cmd, dict(args, rid=rid) if rid is not None else args)
    # Window actions, each undone.
    for cmd, args, undo in [
            ("plugin:window|maximize", W, ("plugin:window|unmaximize", W)),
            ("plugin:window|internal_toggle_maximize", W,
             ("plugin:window|internal_toggle_maximize", W)),
            ("plugin:window|set_fullscreen", dict(W, value=True),
             ("plugin:window|set_fullscreen", dict(W, value=False))),
            ("plugin:webview|internal_toggle_devtools", W,
             ("plugin:webview|internal_toggle_devtools", W))]:
        call(cmd, args)
        time.sleep(0.8)
        call(*undo)
        time.sleep(0.8)
    expect(not is_maximized(sb, window), "the window back to normal")
    # Dialogs wait for the user: answer each with Escape.
    for cmd, args in DIALOGS:
        called.add(cmd)
        sb.origin.fire(agent, """
          window.__e2e.dialog = "pending";
          window.__CORVALA__.core.invoke(%s, %s).then(
            function (v) { window.__e2e.dialog = {ok: true, value: v}; },
            function (e) { window.__e2e.dialog = {ok: false, error: window.__e2e.errtext(e)}; });
          """ % (json.dumps(cmd), json.dumps(args)))
        time.sleep(1.5)
        sb.screenshot("dialog-" + cmd.split("|")[1])

        def answered():
            d = sb.origin.value(agent, "return window.__e2e.dialog;")
            return d if d != "pending" else None

        res = None
        for key in ("Return", "Escape", "alt+F4"):
            sb.key(key)
            try:
                res = wait_for(answered, 4, "%s to answer after %s" % (cmd, key))
                break
            except AssertionError:
                continue
        if res is None:
            problems.append("%s: the dialog could not be answered (Escape, Return, Alt+F4)"
                            % cmd)
            continue
        if not acceptable(res):
            problems.append("%s -> %r" % (cmd, res))
    call("plugin:window|minimize", W)
    wait_for(lambda: window not in client.windows(), 10, "minimize hides the window")
    missing = sorted(set(ALL_GRANTED) - called)
    expect(client.running(), "the client survived every command")
    expect(not missing, "commands of the table not called: %r" % missing)
    expect(not problems, "%d of %d commands answered wrongly:\n  %s" % (
        len(problems), len(ALL_GRANTED), "\n  ".join(problems)))


def closed_commands_everywhere(sb):
    """The closed commands are refused on every page, allowed origins included."""
    from scenarios.capability import goto
    client, window, agent = start_client(sb)
    for url in ("https://corvala.app/x", "https://www.corvala.app/y",
                "https://staff.corvala.app/z", "https://example.com/v"):
        agent = goto(sb, agent, url)
        for cmd in ("plugin:global-shortcut|register", "plugin:window|set_position",
                    "plugin:window|close"):
            res = sb.origin.invoke(agent, cmd, {"label": "main", "shortcut": "Ctrl+K",
                                                "value": {"Physical": {"x": 0, "y": 0}}})
            expect(not res["ok"] and "not allowed" in res["error"],
                   "%s on %s refused: %r" % (cmd, url, res))
    expect(client.running() and window in client.windows(), "the window is still there")


SCENARIOS = [closed_commands_everywhere, every_command_answers]
