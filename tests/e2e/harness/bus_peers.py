#!/usr/bin/python3
"""Fake desktop peers on the private session (and system) bus; every call is one JSON line.

  bus_peers.py LOG PEER...      PEER: watcher notifications screensaver powermanager
                                launcher login1 portal...
                                a PEER:hang owns its name and never answers a call;
                                a PEER:slow answers each call a second late

watcher        org.kde.StatusNotifierWatcher; on RegisterStatusNotifierItem it reads the
               item's properties and its menu's layout (GetLayout) and logs them.
               org.corvala.e2e.WatcherControl.Click(item) clicks as a Wayland host does:
               ProvideXdgActivationToken("e2e-token-N"), then Activate(0, 0), each answer
               logged
notifications  org.freedesktop.Notifications (Notify, GetCapabilities, ...);
               org.corvala.e2e.NotifyControl.Click(id) clicks a notification as a server does:
               ActivationToken(id, "e2e-notify-token"), then ActionInvoked(id, "default")
               org.corvala.e2e.NotifyControl.Invoke(id, action) emits ActionInvoked(id, action)
screensaver    org.freedesktop.ScreenSaver (Inhibit, UnInhibit; logs a holder that leaves)
powermanager   org.freedesktop.PowerManagement with .Inhibit at /org/freedesktop/PowerManagement/
               Inhibit (Inhibit, UnInhibit, HasInhibit; logs a holder that leaves), as Xfce's
               power manager; Xfce has no org.freedesktop.ScreenSaver
launcher       listens for com.canonical.Unity.LauncherEntry.Update signals
filemanager    org.freedesktop.FileManager1 (ShowItems, ShowFolders)
login1         org.freedesktop.login1 on the bus in DBUS_SYSTEM_BUS_ADDRESS (Inhibit returns
               a pipe end; its closing is logged as the release)
portal         org.freedesktop.portal.Desktop with GlobalShortcuts version 1 and the host
               registry. Each Request's Response is sent on the path the portal documents give
               (request/<sender>/<handle_token>) before the method's reply, so a client that
               subscribes after calling misses it. org.corvala.e2e.PortalControl.Activate(id)
               emits Activated then Deactivated for every session that bound `id`.
               Only BindShortcuts binds: CreateSession's `shortcuts` option is ignored.
portal-kde5    the same, but only CreateSession's `shortcuts` option binds; BindShortcuts
               binds nothing and answers with the session's list (empty without the option)
portal-refuse  the same, but BindShortcuts answers Response 1 (the user cancelled)
portal-old     the same with GlobalShortcuts version 0
portal-bare    org.freedesktop.portal.Desktop without GlobalShortcuts and without registry
portal:hang    org.freedesktop.portal.Desktop on a connection of its own that answers nothing
               at all (no method, no Properties.Get/GetAll, no Introspect): a portal behind
               a silent screen saver or a stuck back end
"""

import json
import os
import sys
import time

from gi.repository import Gio, GLib

LOG = open(sys.argv[1], "a", buffering=1)
MODES = dict((p.split(":", 1) + [""])[:2] for p in sys.argv[2:])
PEERS = set(MODES)
unanswered = []  # the calls of hung peers, kept so that nothing answers them


def log(**record):
    record["t"] = time.monotonic()
    LOG.write(json.dumps(record, default=str) + "\n")


def plain(value):
    """GVariant -> JSON-friendly Python value."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return len(value)
    return value


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


pending = set()


def own(conn, name):
    pending.add(name)

    def acquired(_c, n):
        pending.discard(n)
        log(peer="bus", owned=n)
        if not pending:
            log(ready=True)

    def lost(_c, n):
        log(peer="bus", lost=n)

    Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)


def export(conn, path, xml, handler, props=None):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

    def answer(sender, method, params, invocation):
        try:
            handler(sender, method, params, invocation)
        except Exception as e:  # a fake must answer, whatever happens
            log(peer="error", method=method, error=repr(e))
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", repr(e))
        return False

    def method_call(_c, sender, _path, iface, method, params, invocation):
        mode = MODES.get(peer_of.get(iface, ""), "")
        if mode == "hang":
            log(peer=peer_of[iface], call=method, hung=True, sender=sender)
            unanswered.append(invocation)
        elif mode == "slow":
            GLib.timeout_add(1000, answer, sender, method, params, invocation)
        else:
            answer(sender, method, params, invocation)

    def get_property(_c, _sender, _path, _iface, name):
        return props[name] if props and name in props else None

    conn.register_object(path, info, method_call, get_property, None)


def watch_vanish(conn, name, what):
    def vanished(_c, n):
        log(peer=what, vanished=n)

    Gio.bus_watch_name_on_connection(conn, name, Gio.BusNameWatcherFlags.NONE, None, vanished)


# Which peer of the command line serves an interface (for its mode).
peer_of = {"org.kde.StatusNotifierWatcher": "watcher",
           "org.freedesktop.Notifications": "notifications",
           "org.freedesktop.ScreenSaver": "screensaver",
           "org.freedesktop.PowerManagement.Inhibit": "powermanager",
           "org.freedesktop.FileManager1": "filemanager",
           "org.freedesktop.login1.Manager": "login1"}


# ---- StatusNotifierWatcher ------------------------------------------------------------

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []


def layout_tree(node):
    ident, props, children = node
    out = {"id": ident}
    for k, v in props.items():
        out[k] = plain(v)
    if children:
        out["children"] = [layout_tree(plain(c)) for c in children]
    return out


def read_item(conn, name, path):
    def got_props(c, res):
        try:
            props = c.call_finish(res).unpack()[0]
        except GLib.Error as e:
            log(peer="watcher", item_error=e.message)
            return
        pix = props.get("IconPixmap") or []
        tooltip = props.get("ToolTip")
        record = {k: plain(v) for k, v in props.items()
                  if k not in ("IconPixmap", "ToolTip", "AttentionIconPixmap",
                               "OverlayIconPixmap")}
        record["IconPixmap"] = [[w, h, len(data)] for (w, h, data) in pix]
        if tooltip is not None:
            record["ToolTip"] = {"icon_name": tooltip[0], "pixmaps": len(tooltip[1]),
                                 "title": tooltip[2], "text": tooltip[3]}
        log(peer="watcher", item_props=record, name=name, path=path)
        menu = props.get("Menu")
        if menu:
            c.call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                   GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                   Gio.DBusCallFlags.NONE, 5000, None, got_layout, menu)

    def got_layout(c, res, menu):
        try:
            revision, root = c.call_finish(res).unpack()
        except GLib.Error as e:
            log(peer="watcher", layout_error=e.message)
            return
        log(peer="watcher", layout=layout_tree(root), revision=revision, name=name, menu=menu)

    conn.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), GLib.VariantType("(a{sv})"),
              Gio.DBusCallFlags.NONE, 5000, None, got_props)


def watcher_call(conn):
    def handle(sender, method, params, invocation):
        arg = params.unpack()[0]
        if method == "RegisterStatusNotifierItem":
            if arg.startswith("/"):
                name, path = sender, arg
            else:
                name, path = arg, "/StatusNotifierItem"
            log(peer="watcher", call=method, arg=arg, sender=sender, name=name, path=path)
            items.append(name + path)
            invocation.return_value(None)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (name + path,)))
            watch_vanish(conn, name, "watcher-item")
            read_item(conn, name, path)
        else:
            log(peer="watcher", call=method, arg=arg, sender=sender)
            invocation.return_value(None)

    return handle


WATCHER_CONTROL_XML = """<node><interface name="org.corvala.e2e.WatcherControl">
  <method name="Click"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>"""

tokens = [0]


def watcher_control(conn):
    def handle(sender, method, params, invocation):
        (item,) = params.unpack()
        name, _, rest = item.partition("/")
        path = "/" + rest
        tokens[0] += 1
        token = "e2e-token-%d" % tokens[0]

        def item_call(what, args, then):
            def done(c, res):
                try:
                    c.call_finish(res)
                    log(peer="watcher", click=what, item=item, ok=True, token=token)
                except GLib.Error as e:
                    log(peer="watcher", click=what, item=item, ok=False, error=e.message)
                then()

            conn.call(name, path, "org.kde.StatusNotifierItem", what, args, None,
                      Gio.DBusCallFlags.NONE, 5000, None, done)

        # Both sent in order, as the host does, whatever the first answer is.
        item_call("ProvideXdgActivationToken", GLib.Variant("(s)", (token,)),
                  lambda: item_call("Activate", GLib.Variant("(ii)", (0, 0)), lambda: None))
        invocation.return_value(GLib.Variant("(s)", (token,)))

    return handle


class WatcherProps(dict):
    def __getitem__(self, key):
        if key == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if key == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if key == "ProtocolVersion":
            return GLib.Variant("i", 0)
        raise KeyError(key)

    def __contains__(self, key):
        return key in ("RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered",
                       "ProtocolVersion")


# ---- Notifications -------------------------------------------------------------------

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

counter = [0]


def notify_call(sender, method, params, invocation):
    if method == "Notify":
        a = params.unpack()
        counter[0] += 1
        log(peer="notifications", call="Notify", app_name=a[0], replaces=a[1], icon=a[2],
            summary=a[3], body=a[4], actions=a[5], hints=plain(a[6]), timeout=a[7],
            sender=sender, id=counter[0])
        invocation.return_value(GLib.Variant("(u)", (counter[0],)))
    elif method == "GetCapabilities":
        log(peer="notifications", call=method)
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        log(peer="notifications", call=method)
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "e2e", "1", "1.2")))
    else:
        log(peer="notifications", call=method, args=plain(params))
        invocation.return_value(None)


NOTIFY_CONTROL_XML = """<node><interface name="org.corvala.e2e.NotifyControl">
  <method name="Click"><arg type="u" direction="in"/></method>
  <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def notify_control(conn):
    def handle(sender, method, params, invocation):
        if method == "Invoke":
            ident, action = params.unpack()
            conn.emit_signal(None, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (ident, action)))
            log(peer="notifications", invoked=ident, action=action)
            invocation.return_value(None)
            return
        (ident,) = params.unpack()
        path, iface = "/org/freedesktop/Notifications", "org.freedesktop.Notifications"
        conn.emit_signal(None, path, iface, "ActivationToken",
                         GLib.Variant("(us)", (ident, "e2e-notify-token")))
        conn.emit_signal(None, path, iface, "ActionInvoked", GLib.Variant("(us)", (ident,
                                                                                 "default")))
        log(peer="notifications", clicked=ident)
        invocation.return_value(None)

    return handle


FILEMANAGER_XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/>
  </method>
</interface></node>"""


def filemanager_call(sender, method, params, invocation):
    uris, startup = params.unpack()
    log(peer="filemanager", call=method, uris=list(uris), startup_id=startup, sender=sender)
    invocation.return_value(None)


# ---- ScreenSaver ---------------------------------------------------------------------

SCREENSAVER_XML = """<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

cookies = [100]


def screensaver_call(conn):
    def handle(sender, method, params, invocation):
        if method == "Inhibit":
            app, reason = params.unpack()
            cookies[0] += 1
            log(peer="screensaver", call="Inhibit", app=app, reason=reason, cookie=cookies[0],
                sender=sender)
            watch_vanish(conn, sender, "screensaver-holder")
            invocation.return_value(GLib.Variant("(u)", (cookies[0],)))
        else:
            (cookie,) = params.unpack()
            log(peer="screensaver", call="UnInhibit", cookie=cookie, sender=sender)
            invocation.return_value(None)

    return handle


# ---- PowerManagement -----------------------------------------------------------------

POWER_XML = """<node><interface name="org.freedesktop.PowerManagement.Inhibit">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
  <method name="HasInhibit"><arg type="b" direction="out"/></method>
  <signal name="HasInhibitChanged"><arg type="b"/></signal>
</interface></node>"""

power_held = set()


def power_call(conn):
    def handle(sender, method, params, invocation):
        if method == "Inhibit":
            app, reason = params.unpack()
            cookies[0] += 1
            power_held.add(cookies[0])
            log(peer="powermanager", call="Inhibit", app=app, reason=reason, cookie=cookies[0],
                sender=sender)
            watch_vanish(conn, sender, "powermanager-holder")
            invocation.return_value(GLib.Variant("(u)", (cookies[0],)))
        elif method == "UnInhibit":
            (cookie,) = params.unpack()
            known = cookie in power_held
            power_held.discard(cookie)
            log(peer="powermanager", call="UnInhibit", cookie=cookie, known=known,
                sender=sender)
            if known:
                invocation.return_value(None)
            else:
                invocation.return_dbus_error("org.freedesktop.PowerManagement.Inhibit.Error",
                                             "unknown cookie %d" % cookie)
        else:
            log(peer="powermanager", call=method)
            invocation.return_value(GLib.Variant("(b)", (bool(power_held),)))

    return handle


# ---- login1 --------------------------------------------------------------------------

LOGIN1_XML = """<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/>
  </method>
</interface></node>"""

inhibitors = [0]


def login1_call(sender, method, params, invocation):
    what, who, why, mode = params.unpack()
    inhibitors[0] += 1
    number = inhibitors[0]
    r, w = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(w)
    os.close(w)
    log(peer="login1", call="Inhibit", what=what, who=who, why=why, mode=mode, number=number,
        sender=sender)

    def hup(fd, _cond):
        log(peer="login1", released=number)
        os.close(fd)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, r, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                          hup)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


# ---- XDG desktop portal: GlobalShortcuts --------------------------------------------------

PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS_XML = """<node><interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method>
  <method name="BindShortcuts">
    <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
  <method name="ListShortcuts">
    <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
  <property name="version" type="u" access="read"/>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
</interface></node>"""
REGISTRY_XML = """<node><interface name="org.freedesktop.host.portal.Registry">
  <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
</interface></node>"""
CONTROL_XML = """<node><interface name="org.corvala.e2e.PortalControl">
  <method name="Activate"><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>"""
SESSION_XML = """<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
  <signal name="Closed"><arg type="a{sv}"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""

sessions = {}   # session path -> {"sender": ..., "ids": [...], "registration": id}


def sender_part(sender):
    return sender[1:].replace(".", "_")


def respond(conn, sender, token, code, results):
    path = "%s/request/%s/%s" % (PORTAL_PATH, sender_part(sender), token)
    conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (code, results)))
    return path


def portal_call(conn, mode):
    def handle(sender, method, params, invocation):
        args = params.unpack()
        if method == "CreateSession":
            options = args[0]
            token = options.get("handle_token", "t")
            stoken = options.get("session_handle_token", "s")
            spath = "%s/session/%s/%s" % (PORTAL_PATH, sender_part(sender), stoken)
            log(peer="portal", call=method, options=plain(options), sender=sender,
                session=spath)

            def session_call(_s, _m, _p, inv, spath=spath):
                sessions.pop(spath, None)
                log(peer="portal", call="Session.Close", session=spath)
                inv.return_value(None)

            export(conn, spath, SESSION_XML, session_call)
            sessions[spath] = {"sender": sender, "ids": [], "created": []}
            if mode == "portal-kde5":
                sessions[spath]["created"] = [(ident, info) for ident, info in
                                              options.get("shortcuts", [])]
                sessions[spath]["ids"] = [ident for ident, _ in sessions[spath]["created"]]
            path = respond(conn, sender, token, 0,
                           {"session_handle": GLib.Variant("s", spath)})
            invocation.return_value(GLib.Variant("(o)", (path,)))
        elif method == "BindShortcuts":
            session, shortcuts, parent, options = args
            token = options.get("handle_token", "t")
            log(peer="portal", call=method, session=session, shortcuts=plain(shortcuts),
                parent=parent, options=plain(options), sender=sender)
            if mode == "portal-refuse":
                path = respond(conn, sender, token, 1, {})
            elif mode == "portal-kde5":
                # Binds nothing here: answers with what CreateSession named.
                created = sessions.get(session, {}).get("created", [])
                log(peer="portal", warning="Wrong global shortcuts type", session=session)
                bound = [(ident, {"description": GLib.Variant("s", info.get("description", ""))})
                         for ident, info in created]
                path = respond(conn, sender, token, 0,
                               {"shortcuts": GLib.Variant("a(sa{sv})", bound)})
            else:
                if session in sessions:
                    sessions[session]["ids"] += [s[0] for s in shortcuts]
                bound = [(ident, {"description": GLib.Variant("s", info.get("description", "")),
                                  "trigger_description": GLib.Variant("s", "Ctrl+Shift+R")})
                         for ident, info in shortcuts]
                path = respond(conn, sender, token, 0,
                               {"shortcuts": GLib.Variant("a(sa{sv})", bound)})
            invocation.return_value(GLib.Variant("(o)", (path,)))
        else:
            log(peer="portal", call=method, sender=sender)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", method)

    return handle


def portal_control(conn):
    def handle(sender, method, params, invocation):
        (ident,) = params.unpack()
        count = 0
        for spath, s in list(sessions.items()):
            if ident in s["ids"]:
                count += 1
                for signal_name in ("Activated", "Deactivated"):
                    conn.emit_signal(s["sender"], PORTAL_PATH,
                                     "org.freedesktop.portal.GlobalShortcuts", signal_name,
                                     GLib.Variant("(osta{sv})",
                                                  (spath, ident, int(time.time() * 1000), {})))
        log(peer="portal", activated=ident, sessions=count)
        invocation.return_value(GLib.Variant("(u)", (count,)))

    return handle


def start_portal(conn, mode):
    if mode != "portal-bare":
        version = 0 if mode == "portal-old" else 1
        export(conn, PORTAL_PATH, SHORTCUTS_XML, portal_call(conn, mode),
               {"version": GLib.Variant("u", version)})

        def register(sender, method, params, invocation):
            app_id, _options = params.unpack()
            log(peer="portal", call="Register", app_id=app_id, sender=sender)
            invocation.return_value(None)

        export(conn, PORTAL_PATH, REGISTRY_XML, register)
    export(conn, PORTAL_PATH, CONTROL_XML, portal_control(conn))
    own(conn, "org.freedesktop.portal.Desktop")


# ---- main ----------------------------------------------------------------------------

def start_hung_portal():
    """Every method call reaching this connection is dropped before GDBus could answer it
    (even the Properties and Introspectable calls it answers by itself)."""
    conn = connect(os.environ["DBUS_SESSION_BUS_ADDRESS"])

    def swallow(_c, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and \
                message.get_destination() != "org.freedesktop.DBus":
            log(peer="portal", call="%s.%s" % (message.get_interface(), message.get_member()),
                hung=True, sender=message.get_sender())
            return None
        return message

    conn.add_filter(swallow)
    own(conn, "org.freedesktop.portal.Desktop")
    return conn


def main():
    session = connect(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    hung_portal = start_hung_portal() if MODES.get("portal") == "hang" else None  # noqa: F841
    if "watcher" in PEERS:
        export(session, "/StatusNotifierWatcher", WATCHER_XML, watcher_call(session),
               WatcherProps())
        export(session, "/StatusNotifierWatcher", WATCHER_CONTROL_XML, watcher_control(session))
        own(session, "org.kde.StatusNotifierWatcher")
    if "notifications" in PEERS:
        export(session, "/org/freedesktop/Notifications", NOTIFY_XML, notify_call)
        export(session, "/org/freedesktop/Notifications", NOTIFY_CONTROL_XML,
               notify_control(session))
        own(session, "org.freedesktop.Notifications")
    if "filemanager" in PEERS:
        export(session, "/org/freedesktop/FileManager1", FILEMANAGER_XML, filemanager_call)
        own(session, "org.freedesktop.FileManager1")
    if "screensaver" in PEERS:
        handler = screensaver_call(session)
        export(session, "/org/freedesktop/ScreenSaver", SCREENSAVER_XML, handler)
        export(session, "/ScreenSaver", SCREENSAVER_XML, handler)
        own(session, "org.freedesktop.ScreenSaver")
    if "powermanager" in PEERS:
        export(session, "/org/freedesktop/PowerManagement/Inhibit", POWER_XML,
               power_call(session))
        own(session, "org.freedesktop.PowerManagement")
    if "launcher" in PEERS:
        def update(_c, sender, path, _iface, _signal, params):
            uri, props = params.unpack()
            log(peer="launcher", app_uri=uri, props=plain(props), sender=sender, path=path)

        session.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None,
                                 None, Gio.DBusSignalFlags.NONE, update)
    if "login1" in PEERS:
        system = connect(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        export(system, "/org/freedesktop/login1", LOGIN1_XML, login1_call)
        own(system, "org.freedesktop.login1")
    for mode in ("portal", "portal-refuse", "portal-old", "portal-bare", "portal-kde5"):
        if mode in PEERS and MODES[mode] != "hang":
            start_portal(session, mode)
    if not pending:
        log(ready=True)
    GLib.MainLoop().run()


main()
