"""The client as the Debian package installs it, unpacked into a fresh root (tests/package):
the group's executable is ROOT/usr/bin/corvala_desktop."""

import gzip
import os
import re
import shlex
import shutil
import signal
import subprocess
import time

from harness.sandbox import Failure, wait_for
from scenarios.common import expect, second_launch, start_client


def package_root(sb):
    return os.path.dirname(os.path.dirname(os.path.dirname(sb.binary)))


def mapped_backends(pid):
    with open("/proc/%d/maps" % pid) as f:
        return sorted({line.split(None, 5)[5].strip() for line in f
                       if line.rstrip().endswith("/libcorvala_gtk.so")})


def installed_tree_starts(sb):
    """Loading page -> /start, with the backend from the unpacked tree's multiarch folder
    (nothing of the package is installed on this system)."""
    root = package_root(sb)
    client, window, agent = start_client(sb)
    expect(agent.info["api"], "the start page has window.__CORVALA__ (%r)" % agent.info)
    loaded = mapped_backends(client.pid)
    expect(len(loaded) == 1 and re.fullmatch(
        re.escape(root) + r"/usr/lib/[^/]+-linux-gnu[^/]*/corvala-desktop/libcorvala_gtk\.so",
        loaded[0]), "the backend is the unpacked one under %s: %r" % (root, loaded))
    sb.screenshot("installed-start-page")


def version_is_the_packages(sb):
    """--version names the version of the package's changelog."""
    root = package_root(sb)
    with gzip.open(os.path.join(root, "usr/share/doc/corvala-desktop/changelog.gz"), "rt") as f:
        version = re.match(r"corvala-desktop \(([^)]+)\)", f.readline()).group(1)
    rc, _, c = second_launch(sb, "--version", env=sb.env(display=False, session_bus=False))
    with open(c.stdout_path) as f:
        text = f.read()
    expect(rc == 0 and text == "corvala_desktop %s\n" % version,
           "--version: status %r, %r; package %s" % (rc, text, version))


def exec_line(root, link):
    """The desktop entry's Exec command for opening `link`, as a launcher runs it: %u is the
    link, the program is found on a PATH that holds the tree's usr/bin."""
    with open(os.path.join(root, "usr/share/applications/app.corvala.desktop.desktop")) as f:
        entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    expect("x-scheme-handler/corvala;" in entry.get("MimeType", ""),
           "the entry handles corvala: links: %r" % entry.get("MimeType"))
    argv = [link if a == "%u" else a for a in shlex.split(entry["Exec"])]
    program = shutil.which(argv[0], path=os.path.join(root, "usr/bin"))
    if program != os.path.join(root, "usr/bin/corvala_desktop"):
        raise Failure("Exec=%s does not run the installed executable (%r)" % (
            entry["Exec"], program))
    return argv[1:]


def desktop_entry_opens_links(sb):
    """A link opened through the desktop entry starts the client on it; a second one is
    handed to the running window."""
    root = package_root(sb)
    mark = sb.origin.agent_mark()
    client, window, _ = start_client(sb, *exec_line(root, "corvala://p/studio"),
                                     wait_start=False)
    page = sb.origin.wait_agent(40, "/studio, the link the client was started with",
                                since_agent=mark, path="/studio", top=True)
    expect(page.info["href"] == "https://corvala.app/studio", "at %r" % page.info["href"])
    mark = sb.origin.agent_mark()
    rc, _, _ = second_launch(sb, *exec_line(root, "corvala://p/dashboard"))
    expect(rc == 0, "the second launch exits 0, got %r" % rc)
    page = sb.origin.wait_agent(15, "/dashboard from the second link", since_agent=mark,
                                path="/dashboard", top=True)
    expect(client.running() and window in client.windows(), "one window, still shown")


def processes_of(path):
    pids = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink("/proc/%s/exe" % entry) == path:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def launcher_starts_it_by_desktop_id(sb):
    """`gtk-launch app.corvala.desktop.desktop`, the way README and the manual page give to
    start the client from a launcher, finds the installed entry, starts the client from it
    and, with a link, hands the link to the running window."""
    root = package_root(sb)
    env = sb.env()
    # The tree's entry first; the system's folders still give GLib its schemas.
    env["XDG_DATA_DIRS"] = os.path.join(root, "usr/share") + ":/usr/local/share:/usr/share"
    env["PATH"] = os.path.join(root, "usr/bin") + ":" + env.get("PATH", "/usr/bin:/bin")
    desktop_id = "app.corvala.desktop.desktop"
    binary = os.path.realpath(sb.binary)
    mark = sb.origin.agent_mark()
    try:
        launches = [((), "/start"), (("corvala://p/dashboard",), "/dashboard")]
        for index, (args, path) in enumerate(launches):
            # The client inherits the launcher's output: a file, not a pipe run() waits on.
            log = os.path.join(sb.artifacts, "gtk-launch-%d.log" % index)
            with open(log, "wb") as out:
                rc = subprocess.run(["gtk-launch", desktop_id] + list(args), env=env,
                                    cwd=sb.work, stdout=out, stderr=out, timeout=30).returncode
            with open(log, encoding="utf-8", errors="replace") as f:
                said = f.read()
            expect(rc == 0, "gtk-launch %s %s: %r %s" % (desktop_id, " ".join(args), rc, said))
            sb.origin.wait_agent(40, "%s after gtk-launch %s" % (path, " ".join(args)),
                                 since_agent=mark, path=path, host="corvala.app", top=True)
            mark = sb.origin.agent_mark()
        # The second launch handed over: one client runs, and stays.
        wait_for(lambda: processes_of(binary), 10, "the launched client")
        time.sleep(1)
        expect(len(processes_of(binary)) == 1, "one client: %r" % processes_of(binary))
    finally:
        for pid in processes_of(binary):
            os.kill(pid, signal.SIGKILL)


SCENARIOS = [installed_tree_starts, version_is_the_packages, desktop_entry_opens_links,
             launcher_starts_it_by_desktop_id]
