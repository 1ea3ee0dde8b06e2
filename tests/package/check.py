#!/usr/bin/python3
"""Checks of the Debian package and of the files it is made from.

  check.py sources SOURCE_DIR VERSION        versions agree; packages.txt has every Build-Depends
  check.py extract DEB ROOT VERSION TRIPLET  unpacks DEB into ROOT (fresh) and checks the layout
  check.py lintian DEB                       lintian --pedantic: no error, no warning
  check.py hardening ROOT                    hardening-check on every ELF file under ROOT

Exit status 0 when everything holds, 1 with one line per fault otherwise.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys

faults = []


def fault(text):
    faults.append(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def control_field(text, name):
    """One field of a debian/control paragraph, continuation lines joined."""
    m = re.search(r"^%s:(.*(?:\n[ \t].*)*)" % re.escape(name), text, re.M)
    return m.group(1) if m else ""


def sources(src, version):
    changelog = read(os.path.join(src, "debian/changelog")).splitlines()[0]
    m = re.match(r"corvala-desktop \(([^)]+)\)", changelog)
    if not m or m.group(1) != version:
        fault("debian/changelog's first entry %r is not version %s" % (changelog, version))
    metainfo = read(os.path.join(src, "desktop/app.corvala.desktop.metainfo.xml"))
    m = re.search(r'<release version="([^"]+)"', metainfo)
    if not m or m.group(1) != version:
        fault("the metainfo's newest release is %r, not %s" % (m and m.group(1), version))
    man = read(os.path.join(src, "desktop/corvala_desktop.1"))
    if '"corvala-desktop %s"' % version not in man.split("\n", 1)[0]:
        fault("the manual page's .TH line names another version than %s" % version)

    # `make deps` installs packages.txt, and `make deb` needs every build dependency.
    listed = {line.strip() for line in read(os.path.join(src, "packages.txt")).splitlines()
              if line.strip() and not line.lstrip().startswith("#")}
    depends = control_field(read(os.path.join(src, "debian/control")), "Build-Depends")
    for dep in depends.split(","):
        name = re.split(r"[\s(\[<]", dep.strip(), 1)[0]
        if name and not name.startswith("debhelper-compat") and name not in listed:
            fault("Build-Depends names %s, which packages.txt does not list" % name)
    if "debhelper" not in listed:
        fault("packages.txt does not list debhelper")


# Every file the package must install, relative to the root; TRIPLET is the multiarch folder.
EXPECTED = [
    "usr/bin/corvala_desktop",
    "usr/lib/TRIPLET/corvala-desktop/libcorvala_gtk.so",
    "usr/share/applications/app.corvala.desktop.desktop",
    "usr/share/metainfo/app.corvala.desktop.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/app.corvala.desktop.svg",
    "usr/share/icons/hicolor/128x128@2/apps/app.corvala.desktop.png",
    "usr/share/man/man1/corvala_desktop.1.gz",
    "usr/share/doc/corvala-desktop/copyright",
    "usr/share/doc/corvala-desktop/changelog.gz",
] + ["usr/share/icons/hicolor/%dx%d/apps/app.corvala.desktop.png" % (s, s)
     for s in (16, 24, 32, 48, 64, 128, 256)]


def extract(deb, root, version, triplet):
    if not os.path.exists(deb):
        fault("%s does not exist: `make deb` builds it" % deb)
        return
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"],
                            check=True, capture_output=True, text=True).stdout
    if "Package: corvala-desktop\n" not in fields or "Version: %s\n" % version not in fields:
        fault("package fields: %r" % fields)
    # The web engine through shlibs; the libraries opened on first use, listed by hand.
    for library in ("libwebkit2gtk-4.1-0", "libicu72", "libjpeg62-turbo", "libpng16-16"):
        if library not in fields:
            fault("Depends lacks %s: %r" % (library, fields))
    for rel in EXPECTED:
        path = os.path.join(root, rel.replace("TRIPLET", triplet))
        if not os.path.isfile(path):
            fault("not installed: /%s" % rel.replace("TRIPLET", triplet))
    exe = os.path.join(root, "usr/bin/corvala_desktop")
    if os.path.isfile(exe) and not os.access(exe, os.X_OK):
        fault("/usr/bin/corvala_desktop is not executable")
    with gzip.open(os.path.join(root, "usr/share/doc/corvala-desktop/changelog.gz"), "rt") as f:
        if not f.readline().startswith("corvala-desktop (%s)" % version):
            fault("the installed changelog does not start with version %s" % version)


def lintian(deb):
    res = subprocess.run(["lintian", "--pedantic", "--info", "--show-overrides", deb],
                         capture_output=True, text=True)
    print(res.stdout, end="")
    tags = [line for line in res.stdout.splitlines() if re.match(r"[EW]: ", line)]
    for tag in tags:
        fault("lintian: " + tag)
    if res.returncode != 0 and not tags:
        fault("lintian exited %d: %s" % (res.returncode, res.stderr.strip()))


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def hardening(root):
    elves = sorted(elf_files(root))
    if len(elves) < 2:
        fault("expected the executable and the backend under %s, found %r" % (root, elves))
    for path in elves:
        # Debian 12's C start files (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK property, so
        # the linker can mark no program of this system with it, and hardening-check's
        # "Control flow integrity" fails for every ELF built here. It is left to the endbr64
        # count below, which shows -fcf-protection in the project's own code.
        res = subprocess.run(["hardening-check", "--nocfprotection", path],
                             capture_output=True, text=True)
        print(res.stdout, end="")
        if res.returncode != 0:
            fault("hardening-check %s: %s" % (path, res.stdout.strip()))
        disasm = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path],
                                capture_output=True, text=True, check=True).stdout
        count = len(re.findall(r"\tendbr64", disasm))
        print(" endbr64 instructions: %d" % count)
        if count < 100:
            fault("%s has %d endbr64 instructions: not built with -fcf-protection" % (
                path, count))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"sources": sources, "extract": extract, "lintian": lintian,
     "hardening": hardening}[command](*args)
    for text in faults:
        print("FAIL: " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
