"""The window-state file on the real window: written at exit, restored at the next start."""

import fcntl
import json
import os
import re
import signal
import subprocess
import time

from harness.sandbox import run, wait_for
from scenarios.common import (choose_menu, expect, focus, second_launch, start_client,
                              state_record)

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
           "decorated", "fullscreen"]


def exit_by_close(sb, client, window):
    """Closes the window the way a user does: the window manager's close (openbox's Alt+F4
    or the title bar's button), which sends WM_DELETE_WINDOW."""
    focus(sb, window)
    sb.key("alt+F4")
    try:
        rc = client.proc.wait(5)
    except subprocess.TimeoutExpired:
        # A window manager that has only just started may not have bound its keys yet; its
        # close request is the same WM_DELETE_WINDOW the key sends.
        run(["wmctrl", "-i", "-c", str(window)], env=sb.xenv(), check=False)
        rc = client.wait_exit(20, "the client to exit after closing its window")
    expect(rc == 0, "exit status after closing the window: %r" % rc)


def exit_by_menu(sb, client, window):
    """Corvala > Exit."""
    choose_menu(sb, window, "Corvala", "Exit")
    rc = client.wait_exit(20, "the client to exit after Corvala > Exit")
    expect(rc == 0, "exit status after Corvala > Exit: %r" % rc)


def check_format(text):
    record = json.loads(text)
    expect(list(record) == ["main"], "one record under main: %r" % list(record))
    expect(list(record["main"]) == MEMBERS, "members in order: %r" % list(record["main"]))
    expect(not text.endswith("\n"), "no newline after the final brace")
    expect(text.startswith('{\n  "main": {\n    "width": '), "two-space pretty layout:\n" +
           text)
    expect(re.search(r'\n    "visible": true,\n', text), "visible true on its own line")
    return record["main"]


def near(a, b, tolerance):
    return abs(a - b) <= tolerance


def centred(sb, window):
    """The frame's centre is the screen's centre: exactly across; down, GTK centres before
    the frame and the menu bar are known, which puts the frame up to ~50 px low."""
    x, y, w, h = sb.frame_geometry(window)
    return near(x + w / 2, sb.screen[0] / 2, 4) and near(y + h / 2, sb.screen[1] / 2, 50)


def page_size(sb, agent):
    """The web view's size as the page sees it (zoom 1, one device pixel per CSS pixel)."""
    return tuple(sb.origin.value(agent, "return [window.innerWidth, window.innerHeight];"))


def resize_and_move(sb, window, size, position):
    """Resizes and moves the window, waits for the size and lets the client see both."""
    sb.xdotool("windowsize", window, *size)
    sb.xdotool("windowmove", window, *position)
    wait_for(lambda: sb.geometry(window)[2:] == size, 10,
             lambda: "the resize to %dx%d: %r" % (size + (sb.geometry(window),)))
    time.sleep(0.5)


def first_start_and_exit(sb):
    """No file: centred at 1440 x 900; closing the window writes one record under main."""
    expect(not os.path.exists(sb.state_file), "no state file yet")
    client, window, agent = start_client(sb)
    x, y, w, h = sb.geometry(window)
    inner = page_size(sb, agent)
    expect(inner == (1440, 900), "the web view 1440 x 900 at first start: %r" % (inner,))
    expect(centred(sb, window), "centred: frame %r on %r" % (sb.frame_geometry(window),
                                                            sb.screen))
    exit_by_close(sb, client, window)
    text, _ = state_record(sb)
    rec = check_format(text)
    expect((rec["width"], rec["height"]) == inner, "size %r for a web view of %r" % (
        rec, inner))
    expect(rec["maximized"] is False and rec["fullscreen"] is False and rec["decorated"],
           "flags %r" % rec)
    expect(near(rec["x"], x, 20) and near(rec["y"], y, 40), "position %r for window at %r" %
           (rec, (x, y)))


def moved_and_resized(sb):
    """Moved and resized, exit by the menu: the next start has the same geometry."""
    client, window, agent = start_client(sb)
    resize_and_move(sb, window, (1200, 760), (100, 120))
    before = sb.geometry(window)
    inner = page_size(sb, agent)
    exit_by_menu(sb, client, window)
    text, rec = state_record(sb)
    rec = check_format(text)
    expect((rec["width"], rec["height"]) == inner, "saved size %r, web view %r" % (rec,
                                                                                 inner))
    expect(near(rec["x"], before[0], 20) and near(rec["y"], before[1], 40),
           "saved position %r for window at %r" % (rec, before))
    client2, window2, _ = start_client(sb, name="restarted")
    time.sleep(0.5)
    after = sb.geometry(window2)
    expect(after == before, "same geometry after the restart: %r, before %r" % (after,
                                                                               before))
    exit_by_close(sb, client2, window2)
    _, rec2 = state_record(sb)
    expect(rec2["main"]["width"] == 1200 and rec2["main"]["x"] == rec["x"],
           "unchanged record after a restart without moves: %r" % rec2)


def exit_while_maximised(sb):
    """Exit while maximised: prev_x/prev_y hold the position before, the size stays the
    normal one; the next start places, sizes and maximises."""
    client, window, agent = start_client(sb)
    resize_and_move(sb, window, (1100, 700), (200, 150))
    normal = sb.geometry(window)
    inner = page_size(sb, agent)
    maximise(sb, window)
    exit_by_close(sb, client, window)
    text, _ = state_record(sb)
    rec = check_format(text)
    expect(rec["maximized"] is True, "maximized saved: %r" % rec)
    expect((rec["width"], rec["height"]) == inner, "the normal size %r kept: %r" % (inner,
                                                                                    rec))
    expect(near(rec["prev_x"], normal[0], 20) and near(rec["prev_y"], normal[1], 40),
           "prev_x/prev_y the position before maximising %r: %r" % (normal, rec))
    expect(rec["x"] < normal[0] and rec["y"] < normal[1], "x/y the maximised position: %r" %
           rec)
    client2, window2, _ = start_client(sb, name="restarted")
    wait_for(lambda: "_NET_WM_STATE_MAXIMIZED" in sb.wm_state(window2), 10,
             lambda: "maximised at the restart: %s" % sb.wm_state(window2))
    maximise(sb, window2, on=False)
    wait_for(lambda: sb.geometry(window2) == normal, 10,
             lambda: "un-maximised to the normal geometry %r: %r" % (normal,
                                                                     sb.geometry(window2)))


def maximise(sb, window, on=True):
    """Maximises (or restores) through the window manager, as its button would."""
    sb.wmctrl(window, "-b", ("add" if on else "remove") + ",maximized_vert,maximized_horz")
    wait_for(lambda: ("_NET_WM_STATE_MAXIMIZED" in sb.wm_state(window)) == on, 10,
             lambda: "maximised %s: %s" % (on, sb.wm_state(window)))
    time.sleep(0.5)


def write_state(sb, record):
    os.makedirs(os.path.dirname(sb.state_file), exist_ok=True)
    with open(sb.state_file, "w") as f:
        f.write(record if isinstance(record, str) else json.dumps({"main": record}))


def position_on_gone_monitor(sb):
    """A saved position on no monitor: the window is centred but takes the saved size."""
    write_state(sb, {"width": 1100, "height": 700, "x": 5000, "y": 3000, "prev_x": 5000,
                     "prev_y": 3000, "maximized": False, "visible": True, "decorated": True,
                     "fullscreen": False})
    client, window, agent = start_client(sb)
    time.sleep(0.5)
    expect(page_size(sb, agent) == (1100, 700), "the saved size: %r" % (
        page_size(sb, agent),))
    expect(centred(sb, window), "centred: frame %r" % (sb.frame_geometry(window),))


def monitor_shrunk(sb):
    """Saved on the right part of a large screen; the next start has a smaller screen
    (Xvfb restarted at 1024x768) where no corner of the saved rectangle lies: centred,
    sized."""
    client, window, agent = start_client(sb)
    sb.xdotool("windowsize", window, 1024, 700)
    sb.xdotool("windowmove", window, 1100, 300)
    wait_for(lambda: sb.geometry(window)[0] >= 1050, 10, "the move")
    time.sleep(0.5)
    exit_by_close(sb, client, window)
    _, rec = state_record(sb)
    expect(rec["main"]["x"] >= 1050, "saved at the right: %r" % rec)
    sb.restart_display((1024, 768))
    client2, window2, _ = start_client(sb, name="small-screen")
    time.sleep(0.5)
    client2.wait_window(40)
    expect((rec["main"]["width"], rec["main"]["height"]) == (1024, 675),
           "the saved web view size: %r" % rec)
    x, y, w, h = sb.frame_geometry(window2)
    expect(x + w <= 1024 + 4, "not at the saved position %r: frame %r" % (rec["main"]["x"],
                                                                          (x, y, w, h)))
    expect(near(x + w / 2, 512, 4), "centred horizontally on the small screen: %r" % (
        (x, y, w, h),))


def corrupt_file(sb):
    """A corrupt file: defaults, and the exit writes a good file over it."""
    write_state(sb, '{"main": {"width": 12, "height": ')
    client, window, agent = start_client(sb)
    expect(page_size(sb, agent) == (1440, 900), "the default size: %r" % (
        page_size(sb, agent),))
    expect(centred(sb, window), "centred: frame %r" % (sb.frame_geometry(window),))
    exit_by_close(sb, client, window)
    text, _ = state_record(sb)
    rec = check_format(text)
    expect(rec["width"] == 1440, "a good record: %r" % rec)


def session_end(sb):
    """The session ending (SIGTERM) ends the client normally: status 0 and the file written."""
    client, window, agent = start_client(sb)
    sb.xdotool("windowmove", window, 120, 80)
    wait_for(lambda: near(sb.geometry(window)[0], 120, 20), 10, "the move")
    time.sleep(0.5)
    moved = sb.geometry(window)
    client.proc.send_signal(signal.SIGTERM)
    rc = client.wait_exit(20, "the client to exit after SIGTERM")
    expect(rc == 0, "exit status after SIGTERM: %r" % rc)
    text, _ = state_record(sb)
    rec = check_format(text)
    expect(near(rec["x"], moved[0], 20) and near(rec["y"], moved[1], 40),
           "the moved position %r saved: %r" % (moved, rec))


def fifo_at_state_path(sb):
    """A FIFO where the state file belongs: a normal start, no hang; a second launch hands
    over at once, and the exit puts a regular file there."""
    os.makedirs(os.path.dirname(sb.state_file), exist_ok=True)
    os.mkfifo(sb.state_file)
    client, window, agent = start_client(sb)
    rc, took, _ = second_launch(sb)
    expect(rc == 0 and took < 5, "the second launch handed over: status %r in %.1f s" % (
        rc, took))
    exit_by_close(sb, client, window)
    expect(os.path.isfile(sb.state_file) and not os.path.islink(sb.state_file),
           "a regular file replaced the FIFO")
    text, _ = state_record(sb)
    check_format(text)


def stale_temporaries(sb):
    """Temporaries of killed saves are removed at the next save; a locked one (a save in
    progress elsewhere) and files of other names stay."""
    folder = os.path.dirname(sb.state_file)
    os.makedirs(folder, exist_ok=True)
    old = time.time() - 600
    names = {".window-state.json.dead01": True, ".window-state.json.Dead02": True,
             ".window-state.json.held01": True, ".window-state.json.bak": True,
             "notes.txt.dead03": True}
    for name, aged in names.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write('{"main": {"wid')
        if aged:
            os.utime(os.path.join(folder, name), (old, old))
    held = open(os.path.join(folder, ".window-state.json.held01"))
    fcntl.flock(held, fcntl.LOCK_EX)
    try:
        client, window, agent = start_client(sb)
        exit_by_close(sb, client, window)
    finally:
        held.close()
    left = sorted(os.listdir(folder))
    expect(left == [".window-state.json", ".window-state.json.bak",
                    ".window-state.json.held01", "notes.txt.dead03"], "what stays in the folder: %r" % left)
    text, _ = state_record(sb)
    check_format(text)


def at_scale_two(sb):
    """GDK_SCALE=2 on a 3200 x 2000 screen: the file holds logical pixels (1440 x 900 and the
    position halved), and the same file gives a 1440 x 900 web view at scale 2 and at scale 1."""
    sb.start()
    screen = sb.screen
    sb.restart_display((3200, 2000))
    try:
        scaled = dict(sb.env(), GDK_SCALE="2")
        mark = sb.origin.agent_mark()
        client = sb.launch(name="scale-2", env=scaled)
        window = client.wait_window(40)
        agent = sb.start_page(client, 40, since_agent=mark)
        expect(page_size(sb, agent) == (1440, 900), "first start at scale 2: %r" %
               (page_size(sb, agent),))
        expect(sb.geometry(window)[2] == 2880, "2880 device pixels wide: %r" %
               (sb.geometry(window),))
        sb.xdotool("windowmove", window, 200, 160)
        wait_for(lambda: near(sb.geometry(window)[0], 200, 4), 10, "the move")
        time.sleep(0.5)
        device = sb.geometry(window)
        exit_by_close(sb, client, window)
        text, _ = state_record(sb)
        rec = check_format(text)
        expect((rec["width"], rec["height"]) == (1440, 900), "logical size saved: %r" % rec)
        expect(near(rec["x"] * 2, device[0], 40) and near(rec["y"] * 2, device[1], 80),
               "logical position saved: %r for a window at %r" % (rec, device))
        for name, env in (("scale-1", sb.env()), ("scale-2-again", scaled)):
            mark = sb.origin.agent_mark()
            client = sb.launch(name=name, env=env)
            window = client.wait_window(40)
            agent = sb.start_page(client, 40, since_agent=mark)
            time.sleep(0.5)
            expect(page_size(sb, agent) == (1440, 900), "%s: the saved 1440 x 900: %r" %
                   (name, page_size(sb, agent)))
            exit_by_close(sb, client, window)
            _, again = state_record(sb)
            expect((again["main"]["width"], again["main"]["height"]) == (1440, 900),
                   "%s: still 1440 x 900 in the file: %r" % (name, again))
    finally:
        sb.restart_display(screen)


def display_lost(sb):
    """The X server goes away under a moved and resized window: the client ends with status 1
    and one line naming the lost display, and the window state it knew is saved; the next
    start on a new display has that geometry."""
    if sb.screen != (1920, 1080):  # a scenario before left a smaller screen
        sb.start_display()
        sb.restart_display((1920, 1080))
    client, window, agent = start_client(sb)
    resize_and_move(sb, window, (1100, 700), (140, 90))
    before = sb.geometry(window)
    inner = page_size(sb, agent)
    sb.screenshot("display_lost_before")
    said_before = len(client.stderr_lines("corvala: "))  # start-up lines (the rendering path)
    began = time.monotonic()
    sb.xvfb.kill()
    rc = client.wait_exit(15, "the client to end with its display")
    took = time.monotonic() - began
    lines = client.stderr_lines("corvala: ")[said_before:]
    expect(rc == 1, "exit status 1, got %r" % rc)
    expect(len(lines) == 1 and "display %s" % sb.display in lines[0] and "lost" in lines[0],
           "one line naming the lost display: %r" % lines)
    text, rec = state_record(sb)
    rec = check_format(text)
    expect((rec["width"], rec["height"]) == inner, "the size it knew: %r, web view %r" % (
        rec, inner))
    expect(near(rec["x"], before[0], 20) and near(rec["y"], before[1], 40),
           "the position it knew %r for a window at %r" % (rec, before))
    with open(os.path.join(sb.artifacts, "display_lost.txt"), "w") as f:
        f.write("ended %.2f s after the X server was killed, status %d\n" % (took, rc))
    sb.restart_display(sb.screen)
    client2, window2, _ = start_client(sb, name="after-display")
    time.sleep(0.5)
    expect(sb.geometry(window2) == before, "the same geometry on the new display: %r, "
           "before %r" % (sb.geometry(window2), before))
    sb.screenshot("display_lost_after")


def unsaved_state_says_why(sb):
    """A window state that cannot be written — a folder at the file's path, a read-only
    config folder, a full disk — ends the client normally with one line saying why, and leaves
    what was there as it was (no temporary behind)."""
    folder_of = lambda: os.path.dirname(sb.state_file)  # noqa: E731
    cases = [("a folder at the path", "Is a directory"),
             ("a read-only folder", "Read-only file system"),
             ("a full disk", "No space left on device")]
    for i, (case, reason) in enumerate(cases):
        if i:
            sb.new_home()
        folder = folder_of()
        os.makedirs(folder, exist_ok=True)
        mounted = False
        if case == "a folder at the path":
            os.makedirs(sb.state_file)
        elif case == "a read-only folder":
            run(["mount", "--bind", folder, folder])
            run(["mount", "-o", "remount,bind,ro", folder])
            mounted = True
        else:
            run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder])
            mounted = True
            fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(fd, b"\0" * 4096):
                    pass
            except OSError:
                pass
            os.close(fd)
        try:
            before = sorted(os.listdir(folder))
            client, window, agent = start_client(sb)
            exit_by_close(sb, client, window)
            lines = client.stderr_lines("corvala: window state")
            expect(len(lines) == 1 and lines[0].startswith("corvala: window state not saved: ")
                   and reason in lines[0], "%s: one line saying why: %r" % (case, lines))
            expect(sorted(os.listdir(folder)) == before, "%s: the folder as it was: %r" % (
                case, os.listdir(folder)))
        finally:
            if mounted:
                run(["umount", folder], check=False)


SCENARIOS = [first_start_and_exit, moved_and_resized, exit_while_maximised,
             position_on_gone_monitor, corrupt_file, monitor_shrunk, session_end,
             fifo_at_state_path, stale_temporaries, at_scale_two, unsaved_state_says_why,
             display_lost]
