"""Links handed to the system's handlers and downloads: only a product page gets them; its
window.open links one per press of the user in it, its opener calls within a budget; a frame
of another origin downloads only after a press in it; frames and external pages get no
handler."""

import os
import time

from harness.sandbox import run, wait_for
from scenarios.common import expect, focus, start_client
from scenarios.desktop import tray_event

SCHEMES = ("http", "https", "mailto", "tel")

FULL = "position:fixed;left:0;top:0;width:100%;height:100%;border:0;margin:0"

# A cross-origin frame (and an external page) that asks for 20 handler launches and a mail
# navigation per click.
GREEDY = """<!doctype html><html><body style="margin:0;height:100vh;background:#533">
<script>
document.addEventListener('click', function () {
  for (var i = 0; i < 5; i++) {
    window.open('https://example.com/w' + i);
    window.open('http://example.com/h' + i);
    window.open('mailto:m' + i + '@example.com');
    window.open('tel:+1555010' + i);
  }
  location.href = 'mailto:self@example.com';
});
</script></body></html>"""

# A frame that downloads what it can, one a moment after the other (a navigation started in
# the same turn would replace the one before): 15 at load, and 5 more per click.
DOWNLOADER = """<!doctype html><html><body style="margin:0;height:100vh;background:#353">
<script>
function dl(href, name) {
  var a = document.createElement('a'); a.href = href; a.download = name;
  document.body.appendChild(a); a.click();
}
function burst(tag, kinds) {
  var jobs = [];
  for (var i = 0; i < 5; i++) kinds.forEach(function (kind) { jobs.push([kind, i]); });
  jobs.forEach(function (job, n) {
    setTimeout(function () {
      var name = tag + '-' + job[0] + '-' + job[1] + '.bin';
      if (job[0] === 'attr') dl('/f.bin', name);
      if (job[0] === 'blob') dl(URL.createObjectURL(new Blob(['x'])), name);
      if (job[0] === 'data') dl('data:application/octet-stream,d', name);
    }, 150 * n);
  });
}
burst('load', ['attr', 'blob', 'data']);
document.addEventListener('click', function (e) { if (e.isTrusted) burst('click', ['blob']); });
</script></body></html>"""


def handler(sb):
    """A program registered for http, https, mailto and tel in the private XDG folders;
    returns a function that lists what it was given."""
    log = os.path.join(sb.work, "handler-%d.log" % sb.home_serial)
    script = os.path.join(sb.work, "handler-%d.sh" % sb.home_serial)
    with open(script, "w") as f:
        # Also what it was told of the cache home: the user's, not the client's own.
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n"
                "printf '%%s\\n' \"$XDG_CACHE_HOME\" > '%s.cache'\n" % (log, log))
    os.chmod(script, 0o755)
    apps = os.path.join(sb.xdg["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "e2e-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Handler\nExec=%s %%u\nMimeType=%s\n" % (
            script, "".join("x-scheme-handler/%s;" % s for s in SCHEMES)))
    with open(os.path.join(sb.xdg["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            "x-scheme-handler/%s=e2e-handler.desktop\n" % s for s in SCHEMES))

    def launched():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().split()
    launched.cache_home = lambda: open(log + ".cache").read().strip()
    return launched


def frame_page(child):
    return ('<!doctype html><html><body style="margin:0">'
            '<iframe src="%s" style="%s"></iframe></body></html>' % (child, FULL))


def go(sb, agent, path, frame=None):
    """Navigates the page to `path`; returns its agent (and the frame's, when it has one)."""
    mark = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.href = %r;" % path)
    top = sb.origin.wait_agent(15, path, since_agent=mark, path=path, top=True)
    if frame is None:
        return top
    return top, sb.origin.wait_agent(15, frame, since_agent=mark, path=frame, top=False)


def click(sb, window, fx=0.5, fy=0.5):
    x, y, w, h = sb.geometry(window)
    sb.xdotool("mousemove", int(x + w * fx), int(y + h * fy), "click", 1)


def frames_and_external_pages_get_no_handler(sb):
    """One real click in a cross-origin frame of a product page, which asks for 20 handler
    launches and a mail navigation, launches nothing; nor does a click on an external top
    page asking the same."""
    client, window, agent = start_client(sb)
    launched = handler(sb)
    sb.origin.extra_pages["/greedy"] = GREEDY
    sb.origin.extra_pages["/host"] = frame_page("https://evil.corvala.app/greedy")
    agent, frame = go(sb, agent, "/host", frame="/greedy")
    time.sleep(0.5)
    click(sb, window)
    time.sleep(3)
    expect(launched() == [], "nothing from the frame: %r" % launched())
    mark = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.href = 'https://example.com/greedy';")
    sb.origin.wait_agent(15, "the external page", since_agent=mark, path="/greedy", top=True,
                         host="example.com")
    time.sleep(0.5)
    click(sb, window)
    time.sleep(3)
    expect(launched() == [], "nothing from the external page: %r" % launched())
    expect(client.running(), "still running")


PRODUCT = """<!doctype html><html><body style="margin:0">
<div id="many" style="position:fixed;left:0;top:0;width:100%;height:50%;background:#345"></div>
<a id="mail" href="mailto:help@example.com"
   style="position:fixed;left:0;top:50%;width:50%;height:50%;background:#354">mail</a>
<a id="attach" href="mailto:help@example.com?subject=x&amp;Attach=/etc/passwd"
   style="position:fixed;left:50%;top:50%;width:50%;height:50%;background:#534">attach</a>
<script>
document.getElementById('many').addEventListener('click', function () {
  for (var i = 0; i < 20; i++) window.open('https://example.com/p' + i);
});
</script></body></html>"""


def product_page_one_link_per_click(sb):
    """On a product page one click that asks for 20 new windows hands exactly one link to
    the system, and the next click one more; a clicked mail link reaches the mail handler,
    one asking for an attachment does not; window.open without a press opens nothing."""
    client, window, agent = start_client(sb)
    launched = handler(sb)
    sb.origin.extra_pages["/product-links"] = PRODUCT
    agent = go(sb, agent, "/product-links")
    sb.origin.value(agent, "window.open('https://example.com/no-press'); return 1;")
    time.sleep(0.5)
    click(sb, window, 0.5, 0.2)
    wait_for(lambda: launched(), 10, "one link for the click")
    time.sleep(2)
    expect(launched() == ["https://example.com/p0"], "exactly one: %r" % launched())
    expect(launched.cache_home() == sb.xdg["XDG_CACHE_HOME"],
           "the handler's cache home %r" % launched.cache_home())
    refused = lambda: len(client.stderr_lines("corvala: not opening https://example.com/p"))
    click(sb, window, 0.5, 0.2)
    wait_for(lambda: len(launched()) >= 2, 10, "one link for the second click")
    # The rest of that click's 20 requests are refused before the next press: one still on
    # its way then would take the next press (the engine does not say which press a request
    # came from).
    wait_for(lambda: refused() >= 38, 10, lambda: "38 refusals; got %d" % refused())
    click(sb, window, 0.25, 0.8)
    wait_for(lambda: len(launched()) >= 3, 10, "the mail link clicked")
    click(sb, window, 0.75, 0.8)
    time.sleep(3)
    expect(launched() == ["https://example.com/p0", "https://example.com/p0",
                          "mailto:help@example.com"],
           "the attachment link launched nothing: %r" % launched())
    expect(client.running(), "still running")


def files(sb):
    folder = os.path.join(sb.home, "Downloads")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def drive_by_downloads_are_refused(sb):
    """A cross-origin frame that starts 20 downloads of every kind on load writes nothing;
    after a real click in it, one of its five downloads is let through. The product page's
    own downloads (its blob, its link) go to the Downloads folder, and so does its data:
    download after a click."""
    client, window, agent = start_client(sb)
    sb.origin.files["/f.bin"] = ("application/octet-stream", b"payload")
    sb.origin.extra_pages["/downloader"] = DOWNLOADER
    sb.origin.extra_pages["/dl-host"] = frame_page("https://evil.corvala.app/downloader")
    agent, frame = go(sb, agent, "/dl-host", frame="/downloader")
    wait_for(lambda: len(client.stderr_lines("corvala: download of ")) >= 15, 15,
             lambda: "15 refusals on stderr; got %r, files %r" % (
                 client.stderr_lines("corvala: download of "), files(sb)))
    time.sleep(1)
    expect(files(sb) == [], "no drive-by download: %r" % files(sb))
    click(sb, window)
    wait_for(lambda: files(sb), 10, "one download for the click")
    time.sleep(3)
    expect(len(files(sb)) == 1 and files(sb)[0].startswith("click-blob-"),
           "exactly one, of the click: %r" % files(sb))
    agent = go(sb, agent, "/start")
    sb.origin.value(agent, """
        var a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['made here'])); a.download = 'product-blob.bin';
        document.body.appendChild(a); a.click();
        await new Promise(function (done) { setTimeout(done, 500); });
        var b = document.createElement('a');
        b.href = '/f.bin'; b.download = 'product-link.bin';
        document.body.appendChild(b); b.click();
        return 1;""")
    wait_for(lambda: {"product-blob.bin", "product-link.bin"} <= set(files(sb)), 15,
             lambda: "the product page's downloads: %r" % files(sb))
    with open(os.path.join(sb.home, "Downloads", "product-blob.bin")) as f:
        expect(f.read() == "made here", "its content")
    # A data: address names no document that started it: the click the engine saw lead to
    # it lets it through.
    sb.origin.value(agent, """
        document.body.addEventListener('click', function () {
          var a = document.createElement('a');
          a.href = 'data:application/octet-stream,clicked'; a.download = 'product-data.bin';
          document.body.appendChild(a); a.click();
        });
        return 1;""")
    time.sleep(0.5)
    click(sb, window)
    wait_for(lambda: "product-data.bin" in files(sb), 10,
             lambda: "the product page's clicked data: download: %r" % files(sb))
    expect(client.running(), "still running")


# The product page's own menu bar (Links > Guide) whose item opens a link, and a link opened
# after the user answers its dialog.
MENU_LINK_JS = r"""
  var api = window.__CORVALA__;
  var item = await api.menu.new({kind: "MenuItem", options: {id: "guide", text: "Guide"}});
  var sub = await api.menu.new({kind: "Submenu", options: {text: "Links", items: [item]}});
  var bar = await api.menu.new({kind: "Menu", options: {items: [sub]}});
  await api.event.listen("corvala:menu-event", function (e) {
    if (e.payload.id === "guide") window.open("https://example.com/menu");
  });
  await api.menu.setAsWindowMenu({rid: bar[0]});
  return 1;"""

# The product page's own tray icon, whose menu item opens a link.
TRAY_LINK_JS = r"""
  var api = window.__CORVALA__;
  var item = await api.menu.new({kind: "MenuItem", options: {id: "tray-guide", text: "Tray guide"}});
  var menu = await api.menu.new({kind: "Menu", options: {items: [item]}});
  await api.event.listen("corvala:menu-event", function (e) {
    if (e.payload.id === "tray-guide") window.open("https://example.com/tray");
  });
  await api.tray.new({options: {id: "page-tray", menu: menu[0], tooltip: "Rendering"}});
  return 1;"""

DIALOG_LINK_JS = r"""
  window.__CORVALA__.dialog.message({message: "Open the guide?", buttons: "Ok"})
    .then(function () { window.open("https://example.com/dialog"); });
  return 1;"""


def product_page_links_without_a_press(sb):
    """A product page opens links through the opener without a press, four at once and then
    about one a second (the rest refused with a clear message); an item of its own menu bar,
    an item of its own tray icon's menu and the answer to its dialog are presses for
    window.open."""
    client, window, agent = start_client(sb)
    launched = handler(sb)
    answers = sb.origin.value(agent, """
        var out = [];
        for (var i = 0; i < 6; i++) {
          try {
            await window.__CORVALA__.opener.openUrl({url: "https://example.com/o" + i});
            out.push("ok");
          } catch (e) { out.push(String(e)); }
        }
        return out;""")
    expect(answers == ["ok"] * 4 + ["too many links at once: 4 at a time, then one a second"] * 2,
           "four at once, then refused: %r" % answers)
    time.sleep(1.2)
    res = sb.origin.invoke(agent, "plugin:opener|open_url", {"url": "https://example.com/later"})
    expect(res["ok"], "one more a second later: %r" % res)
    wait_for(lambda: len(launched()) >= 5, 10, lambda: "five links: %r" % launched())
    expect(launched() == ["https://example.com/o%d" % i for i in range(4)] +
           ["https://example.com/later"], "the links opened: %r" % launched())

    sb.origin.value(agent, MENU_LINK_JS)
    time.sleep(1)
    sb.screenshot("product_menu_bar")
    focus(sb, window)
    sb.key("F10")
    time.sleep(0.5)
    sb.key("Down")
    time.sleep(0.3)
    sb.key("Return")
    wait_for(lambda: "https://example.com/menu" in launched(), 10,
             lambda: "the menu item's link: %r; stderr %s" % (
                 launched(), client.stderr_lines("corvala: not opening")))

    mark = sb.bus_log.mark()
    sb.origin.value(agent, TRAY_LINK_JS)
    layout = sb.bus_log.wait(20, "the watcher to read the page tray's menu", since=mark,
                             pred=lambda r: "layout" in r and any(
                                 c.get("label") == "Tray guide"
                                 for c in r["layout"].get("children", [])))[0]
    entry = [c for c in layout["layout"]["children"] if c.get("label") == "Tray guide"][0]
    res = tray_event(sb, layout["name"], layout["menu"], entry["id"])
    expect(res.returncode == 0, "the watcher chose the item: %s" % res.stderr)
    wait_for(lambda: "https://example.com/tray" in launched(), 10,
             lambda: "the tray item's link: %r; stderr %s" % (
                 launched(), client.stderr_lines("corvala: not opening")))

    sb.origin.value(agent, DIALOG_LINK_JS)
    dialog = wait_for(lambda: [w for w in client.windows() if w != window], 10, "the dialog")
    time.sleep(0.5)
    sb.screenshot("product_dialog")
    dx, dy, dw, dh = sb.geometry(dialog[0])
    sb.xdotool("mousemove", "--window", dialog[0], dw // 2, dh - 14, "click", 1)  # OK
    wait_for(lambda: "https://example.com/dialog" in launched(), 10,
             lambda: "the link after the dialog: %r; stderr %s" % (
                 launched(), client.stderr_lines("corvala: not opening")))
    time.sleep(1)
    expect(all(launched().count("https://example.com/" + k) == 1
               for k in ("menu", "tray", "dialog")), "one each: %r" % launched())
    expect(client.running(), "still running")


# The product page with a text field and a small frame of another origin that tries a
# download every 100 ms (of a blob, of a URL, of a data: address in turn).
PRESSED_HOST = """<!doctype html><html><body style="margin:0;background:#345">
<input id="field" style="position:fixed;left:10%;top:10%;width:50%;height:10%;font-size:30px">
<iframe src="https://evil.corvala.app/every-100ms"
        style="position:fixed;right:0;bottom:0;width:40px;height:40px;border:0"></iframe>
</body></html>"""

EVERY_100MS = """<!doctype html><html><body style="margin:0;height:100vh;background:#533">
<script>
var n = 0;
setInterval(function () {
  var a = document.createElement('a');
  a.href = [URL.createObjectURL(new Blob(['x'])), '/f.bin', 'data:application/octet-stream,d'][n % 3];
  a.download = 'frame-' + (n++) + '.bin';
  document.body.appendChild(a); a.click();
}, 100);
</script></body></html>"""


def a_press_belongs_to_its_frame(sb):
    """A 40 x 40 frame of another origin tries a download every 100 ms while the user clicks
    the product page's field and types "helloworld" into it: nothing is written. A click in
    the frame itself lets one download through."""
    client, window, agent = start_client(sb)
    sb.origin.files["/f.bin"] = ("application/octet-stream", b"payload")
    sb.origin.extra_pages["/every-100ms"] = EVERY_100MS
    sb.origin.extra_pages["/pressed-host"] = PRESSED_HOST
    agent, frame = go(sb, agent, "/pressed-host", frame="/every-100ms")
    wait_for(lambda: len(client.stderr_lines("corvala: download of ")) >= 5, 15,
             "the frame's downloads refused")
    click(sb, window, 0.3, 0.15)
    time.sleep(0.3)
    sb.xdotool("type", "--delay", "150", "helloworld")
    time.sleep(2)
    typed = sb.origin.value(agent, "return document.getElementById('field').value;")
    expect(typed == "helloworld", "the field got the keys: %r" % typed)
    sb.screenshot("typed_beside_the_frame")
    expect(files(sb) == [], "no download for presses in the product page: %r" % files(sb))
    x, y, w, h = sb.geometry(window)
    sb.xdotool("mousemove", "--window", window, w - 20, h - 20, "click", 1)
    wait_for(lambda: files(sb), 10, "one download for the click in the frame")
    time.sleep(2)
    expect(len(files(sb)) == 1 and files(sb)[0].startswith("frame-"),
           "exactly one: %r" % files(sb))
    expect(client.running(), "still running")


def notify_control(sb, ident, action):
    run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
         "--object-path", "/org/freedesktop/Notifications", "--method",
         "org.corvala.e2e.NotifyControl.Invoke", str(ident), action], env=sb.env())


def click_download(sb, agent, name):
    """The page clicks a link that downloads /files/NAME."""
    sb.origin.value(agent, """
        var a = document.createElement('a');
        a.href = '/files/%s'; a.download = '%s';
        document.body.appendChild(a); a.click(); return 1;""" % (name, name))


def downloads_shown_on_the_desktop(sb):
    """A finished download gets a notification naming its file, whose action has the file
    manager show it; one that breaks half-way gets a notification saying why, and leaves no
    half-written file behind as if it were whole."""
    peers = ("watcher", "notifications", "screensaver", "launcher", "login1", "filemanager")
    client, window, agent = start_client(sb, peers=peers)
    body = b"report bytes " * 1000
    sb.origin.files["/files/report.bin"] = ("application/octet-stream", body)
    sb.origin.files["/files/broken.bin"] = ("application/octet-stream", b"x" * 400000)
    sb.origin.rules["/files/broken.bin"] = {"cut": 50000}
    mark = sb.bus_log.mark()
    began = time.monotonic()
    click_download(sb, agent, "report.bin")
    done = sb.bus_log.wait(20, "the notification of the finished download", since=mark,
                           peer="notifications", call="Notify", summary="Download finished")[0]
    took = time.monotonic() - began
    target = os.path.join(sb.home, "Downloads", "report.bin")
    with open(target, "rb") as f:
        expect(f.read() == body, "the file is whole")
    expect(done["body"] == "report.bin" and done["actions"] == ["default", "Show in Folder"],
           "names the file, offers to show it: %r" % done)
    time.sleep(1)  # the first frame of the page, for the screenshot
    sb.screenshot("download_finished")
    mark = sb.bus_log.mark()
    notify_control(sb, done["id"], "default")
    shown = sb.bus_log.wait(10, "the file manager asked to show the file", since=mark,
                            peer="filemanager", call="ShowItems")[0]
    expect(shown["uris"] == ["file://" + target], "the file itself: %r" % shown)

    mark = sb.bus_log.mark()
    click_download(sb, agent, "broken.bin")
    failed = sb.bus_log.wait(40, "the notification of the failed download", since=mark,
                             peer="notifications", call="Notify", summary="Download failed")[0]
    expect(failed["body"].startswith("broken.bin: ") and len(failed["body"]) > 12,
           "names the file and why: %r" % failed["body"])
    time.sleep(1)
    left = [n for n in files(sb) if n.startswith("broken")]
    for name in left:
        size = os.path.getsize(os.path.join(sb.home, "Downloads", name))
        expect(size in (0, 400000), "no half-written %s (%d bytes)" % (name, size))
    expect(not sb.bus_log.find(peer="notifications", call="Notify", summary="Download finished",
                               body="broken.bin"), "the failed one is not called finished")
    lines = client.stderr_lines("corvala: download to ")
    expect(len(lines) == 1 and "broken.bin" in lines[0], "one stderr line: %r" % lines)
    with open(os.path.join(sb.artifacts, "downloads_shown_on_the_desktop.txt"), "w") as f:
        f.write("finished-download notification %.2f s after the click\n" % took)


SCENARIOS = [frames_and_external_pages_get_no_handler, product_page_one_link_per_click,
             drive_by_downloads_are_refused, product_page_links_without_a_press,
             a_press_belongs_to_its_frame, downloads_shown_on_the_desktop]
