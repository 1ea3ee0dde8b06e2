"""What the groups on real desktop sessions (xfce, gnome, kde) share: starting a desktop
service, the client's desktop entry and icons where the desktop looks for them, bus names,
finding the client's icon on a screenshot and reading the contrast of a piece of it."""

import os
import shutil
import subprocess

from harness.sandbox import Failure, run, wait_for
from scenarios.common import TEAL, contrast, expect

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def spawn(sb, name, argv, env):
    """A desktop process that lives as long as the group; its output is name.log."""
    log = open(os.path.join(sb.artifacts, name + ".log"), "ab")
    p = subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                         cwd=sb.work, start_new_session=True)
    log.close()
    sb.procs.append(p)
    return p


def log_tail(sb, name, size=2000):
    try:
        with open(os.path.join(sb.artifacts, name + ".log"), errors="replace") as f:
            return f.read()[-size:]
    except OSError:
        return "(no %s.log)" % name


def install_entry(sb):
    """The desktop entry and the hicolor icons as the package installs them, under a data
    folder of the group's own (XDG_DATA_DIRS), and `corvala_desktop` on a PATH of its own.
    Returns (data folder, bin folder)."""
    share = os.path.join(sb.work, "share")
    bindir = os.path.join(sb.work, "bin")
    if os.path.isdir(share):
        return share, bindir
    apps = os.path.join(share, "applications")
    os.makedirs(apps)
    shutil.copy(os.path.join(SOURCE, "desktop/app.corvala.desktop.desktop"), apps)
    icons = os.path.join(SOURCE, "desktop/icons")
    for size in ICON_SIZES:
        d = os.path.join(share, "icons/hicolor/%dx%d/apps" % (size, size))
        os.makedirs(d)
        shutil.copy(os.path.join(icons, "%dx%d.png" % (size, size)),
                    os.path.join(d, "app.corvala.desktop.png"))
    d = os.path.join(share, "icons/hicolor/scalable/apps")
    os.makedirs(d)
    shutil.copy(os.path.join(icons, "scalable.svg"), os.path.join(d, "app.corvala.desktop.svg"))
    shutil.copy("/usr/share/icons/hicolor/index.theme", os.path.join(share, "icons/hicolor"))
    # What the package's triggers do: the scheme handler in mimeinfo.cache.
    run(["update-desktop-database", apps])
    os.makedirs(bindir)
    os.symlink(sb.binary, os.path.join(bindir, "corvala_desktop"))
    return share, bindir


def data_dirs(sb):
    return install_entry(sb)[0] + ":/usr/local/share:/usr/share"


def has_owner(env, name, bus="--session"):
    res = run(["gdbus", "call", bus, "--dest", "org.freedesktop.DBus", "--object-path",
               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
              env=env, check=False)
    return "true" in res.stdout


def wait_owner(sb, env, name, who, timeout=30, bus="--session"):
    wait_for(lambda: has_owner(env, name, bus), timeout,
             lambda: "%s to own %s on the %s bus; %s.log:\n%s" % (
                 who, name, bus[2:], who, log_tail(sb, who)))


def client_area(sb, window):
    """(x, y, width, height) of the window's own area in root coordinates, from xwininfo
    (xdotool's position is off by the frame under some window managers)."""
    out = run(["xwininfo", "-id", str(window)], env=sb.xenv()).stdout
    vals = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return tuple(int(vals[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                        "Width", "Height"))


def frame_area(sb, window):
    """(x, y, width, height) of the window with the window manager's frame."""
    x, y, w, h = client_area(sb, window)
    left, right, top, bottom = sb.frame_extents(window)
    return x - left, y - top, w + left + right, h + top + bottom


def open_link(env, link):
    """`xdg-open LINK` as the desktop's launcher runs it: the handler comes from the desktop
    entry's MimeType through the desktop's own opener."""
    return run(["xdg-open", link], env=env, check=False, timeout=30)


def link_reaches_window(sb, env):
    """`xdg-open corvala://p/studio` in the session's environment: the running client's page
    goes to the remote origin's /studio."""
    mark = sb.origin.agent_mark()
    res = open_link(env, "corvala://p/studio")
    expect(res.returncode == 0, "xdg-open: %d %s %s" % (res.returncode, res.stdout,
                                                         res.stderr))
    page = sb.origin.wait_agent(20, "/studio from the link", since_agent=mark,
                                path="/studio", top=True)
    expect(page.info["href"] == "https://corvala.app/studio", "at %r" % page.info["href"])


def session_client_env(sb, session, *unset):
    """The session's environment for a client: the scenario's own HOME and XDG folders, and
    without the variables in `unset`."""
    env = dict(session)
    for k in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env[k] = sb.xdg[k]
    for k in unset:
        env.pop(k, None)
    return env


def wayland_session_env(sb, name, desktop):
    """The environment of a Wayland desktop session of the group's own: a runtime folder
    (<name>-run), the client's entry on XDG_DATA_DIRS and PATH, and `desktop`'s variables."""
    env = sb.env(display=False)
    runtime = os.path.join(sb.work, name + "-run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(desktop)
    env.update({"XDG_SESSION_TYPE": "wayland", "XDG_DATA_DIRS": data_dirs(sb),
                "XDG_RUNTIME_DIR": runtime, "PATH": install_entry(sb)[1] + ":" + env["PATH"]})
    env.pop("GSETTINGS_BACKEND", None)
    return env


# ---- pictures -----------------------------------------------------------------------------

def rgb(path):
    """(width, height, RGB bytes) of a PNG."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, timeout=30, check=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                          timeout=30, check=True).stdout
    return int(size[0]), int(size[1]), data


def near(pixel, colour, slack=8):
    return all(abs(a - b) <= slack for a, b in zip(pixel, colour))


def teal_boxes(path, box=None, least=20):
    """The bounding boxes (x0, y0, x1, y1) of the icon's teal in `box` of the picture, one
    per group of columns (left to right), each of at least `least` pixels."""
    w, h, data = rgb(path)
    x0, y0, x1, y1 = box or (0, 0, w, h)
    columns = {}
    for y in range(max(0, y0), min(h, y1)):
        row = y * w * 3
        for x in range(max(0, x0), min(w, x1)):
            i = row + x * 3
            if near(data[i:i + 3], TEAL):
                columns.setdefault(x, []).append(y)
    groups = []
    for x in sorted(columns):
        if groups and x - groups[-1][-1] <= 3:
            groups[-1].append(x)
        else:
            groups.append([x])
    boxes = []
    for xs in groups:
        ys = [y for x in xs for y in columns[x]]
        if len(ys) >= least:
            boxes.append((xs[0], min(ys), xs[-1] + 1, max(ys) + 1))
    return boxes


def text_contrast(path, box):
    """The contrast ratio (WCAG) between the commonest colour of `box` (the background) and
    the colour in it that differs most from it (the cores of the letters), with both."""
    w, h, data = rgb(path)
    x0, y0, x1, y1 = box
    counts = {}
    for y in range(max(0, y0), min(h, y1)):
        for x in range(max(0, x0), min(w, x1)):
            i = (y * w + x) * 3
            px = bytes(data[i:i + 3])
            counts[px] = counts.get(px, 0) + 1
    if not counts:
        raise Failure("nothing to read in %r of %s" % (box, path))
    background = max(counts, key=counts.get)
    # The letters' cores: the strongest colour that at least a few pixels share.
    ink = max((px for px, n in counts.items() if n >= 4),
              key=lambda px: contrast(px, background), default=background)
    return contrast(ink, background), background.hex(), ink.hex()


def expect_fits(work_area, frame, what):
    """The frame (x, y, w, h) lies within the work area (x, y, w, h)."""
    ax, ay, aw, ah = work_area
    x, y, w, h = frame
    expect(x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah,
           "%s: the window %r does not fit the work area %r" % (what, frame, work_area))
