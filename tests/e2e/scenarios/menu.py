"""The menu bar on real pages: navigation, language switch, sign-out, recording item; the
client's own command errors as a page sees them."""

import os
import re
import subprocess
import time

from harness.sandbox import run, wait_for
from scenarios.common import choose_menu, contrast, expect, focus, start_client


def navigate_to(sb, agent, path, host="corvala.app", client=None):
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign(%r);" % path)
    bare = path.split("?")[0].split("#")[0]
    return sb.origin.wait_agent(20, lambda: path + said_by(client), since_agent=marka,
                                path=bare, host=host, top=True)


def said_by(client):
    """What the client said, for a wait's failure: whether it recovered a crashed page or took
    over a stuck one, which no page or request shows."""
    return "; client stderr:\n" + client.stderr()[-1500:] if client else ""


def menu_navigation(sb):
    """Go > Studio on a remote page loads /studio of the page's own origin."""
    client, window, agent = start_client(sb)
    marka = sb.origin.agent_mark()
    choose_menu(sb, window, "Go", "Studio")
    page = sb.origin.wait_agent(15, "/studio after Go > Studio", since_agent=marka,
                                path="/studio", host="corvala.app", top=True)
    expect(page.info["api"], "the page API object on /studio")


def language_switch(sb):
    """Language > Deutsch on /fr/studio?x=1#top goes to /de/studio, query and fragment
    dropped; English from there goes to /studio."""
    client, window, agent = start_client(sb)
    fr = navigate_to(sb, agent, "/fr/studio?x=1#top", client=client)
    expect(fr.info["search"] == "?x=1" and fr.info["hash"] == "#top", "at %r" % fr.info)
    marka = sb.origin.agent_mark()
    choose_menu(sb, window, "Language", "Deutsch")
    de = sb.origin.wait_agent(15, lambda: "/de/studio after Language > Deutsch" + said_by(client),
                              since_agent=marka, top=True)
    expect(de.info["href"] == "https://corvala.app/de/studio",
           "the language switch went to %r" % de.info["href"])
    marka = sb.origin.agent_mark()
    choose_menu(sb, window, "Language", "English")
    en = sb.origin.wait_agent(15, lambda: "/studio after Language > English" + said_by(client),
                              since_agent=marka, top=True)
    expect(en.info["href"] == "https://corvala.app/studio", "English went to %r" %
           en.info["href"])


def sign_out(sb):
    """Account > Sign Out posts /api/auth/logout with the cookies, clears the cached profile
    and lands on /login; the same when the logout request fails."""
    client, window, agent = start_client(sb)
    for failing in (False, True):
        sb.origin.value(agent, "document.cookie = 'session=e2e-cookie; path=/; secure';"
                        "localStorage.setItem('user_profile_cache', '{\"name\":\"x\"}');"
                        "return document.cookie;")
        if failing:
            sb.origin.rules["/api/auth/logout"] = {"drop": True}
        mark = sb.origin.mark()
        marka = sb.origin.agent_mark()
        choose_menu(sb, window, "Account", "Sign Out")
        req = sb.origin.wait_request(15, "POST /api/auth/logout", since=mark,
                                     path="/api/auth/logout")
        expect(req.method == "POST", "logout is a POST: %r" % req)
        expect(req.host == "corvala.app", "logout on the page's origin: %r" % req)
        expect("session=e2e-cookie" in (req.cookie or ""), "logout carries the cookie: %r" %
               req)
        login = sb.origin.wait_agent(15, "/login after sign-out (logout %s)" % (
            "failing" if failing else "answered"), since_agent=marka, path="/login", top=True)
        expect(login.info["cache"] is None, "user_profile_cache removed: %r" %
               login.info["cache"])
        agent = login
        sb.origin.rules.clear()


def recording_item(sb):
    """File > Start / Stop Recording gives a listening page one "record-toggle" (payload
    null) per activation."""
    client, window, agent = start_client(sb)
    expect(agent.info["listen"] == "ok", "the page listens: %r" % agent.info["listen"])
    for n in (1, 2):
        choose_menu(sb, window, "File", "Start / Stop Recording")
        events = sb.origin.wait_events(agent, n, 10, "record-toggle")
    time.sleep(1)
    events = sb.origin.events(agent)
    expect(len(events) == 2, "two activations, two events: %r" % events)
    for e in events:
        expect(e.get("event") == "record-toggle" and e.get("payload") is None,
               "the event is record-toggle with payload null: %r" % e)


def navigation_on_loading_page(sb):
    """A menu navigation while the loading page shows lands on that path of the remote
    origin, in the loading page's history entry: no hand-over follows, and there is no way
    back to the loading page."""
    sb.start()
    sb.origin.rules["/favicon.ico"] = {"delay": 4}
    mark = sb.origin.mark()
    marka = sb.origin.agent_mark()
    client = sb.launch()
    window = client.wait_window(40)
    sb.origin.wait_request(20, "the probe", since=mark, path="/favicon.ico")
    focus(sb, window)
    sb.key("ctrl+n")  # File > New Project: window.location.assign('/studio')
    agent = sb.origin.wait_agent(15, "/studio on the remote origin", since_agent=marka,
                                 path="/studio", host="corvala.app", top=True)
    expect(agent.info["historyLength"] == 1,
           "no history entry for the loading page: %r" % agent.info["historyLength"])
    time.sleep(5)
    expect(not sb.origin.requests(path="/start", since=mark),
           "the loading page was navigated away, so no hand-over followed")
    sb.screenshot("navigation-on-loading-page")
    expect(client.running(), "the client still runs")


def export_progress_errors(sb):
    """set_export_progress argument errors reach the page with the exact message."""
    client, window, agent = start_client(sb)
    res = sb.origin.invoke(agent, "set_export_progress", {})
    expect(not res["ok"], "no progress: rejected (%r)" % res)
    expect(res["error"] == "invalid args `progress` for command `set_export_progress`: "
           "command set_export_progress missing required key progress",
           "missing key message: %r" % res["error"])
    for bad in ("0.5", None, True, {"a": 1}):
        res = sb.origin.invoke(agent, "set_export_progress", {"progress": bad})
        expect(not res["ok"] and res["error"].startswith(
            "invalid args `progress` for command `set_export_progress`: "),
            "progress %r: rejected with the invalid-args message (%r)" % (bad, res))
    for good in (0.5, 1, 50, -0.2):
        res = sb.origin.invoke(agent, "set_export_progress", {"progress": good, "x": 1})
        expect(res["ok"] and res.get("value") is None, "progress %r resolves null: %r" % (
            good, res))
    for cmd in ("clear_export_progress", "prevent_sleep", "allow_sleep"):
        res = sb.origin.invoke(agent, cmd, {"ignored": True})
        expect(res["ok"] and res.get("value") is None, "%s resolves null: %r" % (cmd, res))
    res = sb.origin.invoke(agent, "Set_Export_Progress", {"progress": 0.5})
    expect(not res["ok"], "a name in other letter case is not a command: %r" % res)


def menu_bar_colours(path, box):
    """The menu bar strip's background (its most frequent colour) and its text (of the colours
    covering at least 15 pixels, the one furthest from the background)."""
    out = subprocess.run(["convert", path, "-crop", box, "+repage", "-format", "%c",
                          "histogram:info:-"], capture_output=True, text=True, timeout=30,
                         check=True).stdout
    colours = []
    for line in out.splitlines():
        m = re.match(r"\s*(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if m:
            colours.append((int(m.group(1)), tuple(int(m.group(i)) for i in (2, 3, 4))))
    colours.sort(reverse=True)
    background = colours[0][1]
    text = max((c for n, c in colours if n >= 15), key=lambda c: contrast(c, background))
    return background, text


def menu_bar_readable_under_themes(sb):
    """Under GTK's light and dark default theme, its high-contrast themes and a theme name
    that is not installed (Xfce's default): the menu bar's labels stand out from its
    background by at least 4.5:1 (screenshots menu_bar_<theme>.png)."""
    themes = ("Adwaita", "Adwaita:dark", "HighContrast", "HighContrastInverse", "Xfce")
    for theme in themes:
        sb.reset()
        sb.start()
        mark = sb.origin.agent_mark()
        client = sb.launch(name="theme-" + theme.replace(":", "-"),
                           env=dict(sb.env(), GTK_THEME=theme))
        window = client.wait_window(40)
        sb.start_page(client, 40, since_agent=mark)
        time.sleep(0.5)
        path = os.path.join(sb.artifacts, "menu_bar_%s.png" % theme.replace(":", "-"))
        run(["import", "-window", str(window), path], env=sb.xenv())
        background, text = menu_bar_colours(path, "420x16+0+4")
        ratio = contrast(background, text)
        sb.origin.note("%s: menu bar %r, labels %r, %.1f:1" % (theme, background, text, ratio))
        expect(ratio >= 4.5, "%s: labels %r on %r, contrast %.2f:1" % (theme, text, background,
                                                                      ratio))
        expect(background != (10, 10, 10), "%s: the bar has the theme's background, not the "
               "window's" % theme)


SCENARIOS = [menu_navigation, language_switch, sign_out, recording_item,
             navigation_on_loading_page, export_progress_errors,
             menu_bar_readable_under_themes]
