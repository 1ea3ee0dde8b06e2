#!/usr/bin/python3
"""Checks of the Debian package and of the files it is made from.

  check.py sources SOURCE_DIR VERSION        versions agree; the package lists hold every Build-Depends
  check.py extract DEB ROOT VERSION TRIPLET  unpacks DEB into ROOT (fresh) and checks the layout
  check.py lintian DEB                       lintian --pedantic: no error, no warning
  check.py source_lintian SOURCE_DIR BUILD_DIR VERSION
                                             the same on the source package of `make deb-source`
  check.py hardening ROOT                    hardening-check on every ELF file under ROOT
  check.py leftovers SOURCE_DIR               `make deb` left nothing in the source tree's debian/
  check.py rebuild SOURCE_DIR BUILD_DIR      a second `make deb` makes the same packages
  check.py deps SOURCE_DIR WORK              without root or sudo, `make run` names what is
                                             missing and stops before it builds anything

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

    # `make run` installs packages/run.txt, which must build the client as the package does;
    # `make deb` adds packages/deb.txt. A package in two lists is a list that lies about one.
    lists = {}
    for name in ("run", "deb", "test"):
        path = os.path.join(src, "packages", name + ".txt")
        lists[name] = [line.split("#", 1)[0].strip() for line in read(path).splitlines()]
        lists[name] = [package for package in lists[name] if package]
    seen = {}
    for name, packages in lists.items():
        for package in packages:
            if package in seen:
                fault("packages/%s.txt and packages/%s.txt both list %s" % (seen[package], name,
                                                                             package))
            seen[package] = name
    depends = control_field(read(os.path.join(src, "debian/control")), "Build-Depends")
    for dep in depends.split(","):
        name = re.split(r"[\s(\[<]", dep.strip(), 1)[0]
        if name and not name.startswith("debhelper-compat") and name not in lists["run"]:
            fault("Build-Depends names %s, which packages/run.txt does not list" % name)
    for package in ("debhelper", "dpkg-dev"):
        if package not in lists["deb"]:
            fault("packages/deb.txt does not list %s" % package)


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


# What debhelper stages in debian/ while it builds.
DEBHELPER_OUTPUT = re.compile(r"debian/(\.debhelper|corvala-desktop|files$|.*\.substvars$|"
                              r".*\.debhelper\.log$|debhelper-build-stamp$)")


def leftovers(src):
    """Nothing in debian/ but the project's own files: git's list where the tree is a clone,
    else no file of debhelper's."""
    found = sorted(os.path.relpath(os.path.join(folder, name), src)
                   for folder, dirs, names in os.walk(os.path.join(src, "debian"))
                   for name in names + dirs)
    tracked = subprocess.run(["git", "-C", src, "ls-files", "debian"], capture_output=True,
                             text=True)
    if tracked.returncode == 0 and tracked.stdout:
        own = set(tracked.stdout.split())
        own |= {os.path.dirname(path) for path in own}
        extra = [path for path in found if path not in own]
    else:
        extra = [path for path in found if DEBHELPER_OUTPUT.match(path)]
    for path in extra[:20]:
        fault("%s is left in the source tree" % path)


def make(src, target, build, timeout):
    return subprocess.run(["env", "-u", "MAKEFLAGS", "-u", "MAKELEVEL", "make",
                           "--no-print-directory", "-C", src, target, "BUILD=" + build],
                          capture_output=True, text=True, timeout=timeout)


def source_lintian(src, build, version):
    """`make deb-source`, then lintian --pedantic on the source package."""
    res = make(src, "deb-source", build, 300)
    if res.returncode != 0:
        fault("make deb-source failed: %s" % (res.stdout + res.stderr)[-2000:])
        return
    lintian(os.path.join(build, "corvala-desktop_%s.dsc" % version))


def rebuild(src, build):
    """The packages of a second `make deb` in the same tree, with nothing changed, are the
    first's byte for byte (the -dbgsym one's Installed-Size grew with debhelper's leftovers)."""
    debs = sorted(name for name in os.listdir(build) if name.endswith(".deb"))
    if len(debs) != 2:
        fault("expected the package and its -dbgsym companion in %s: %r" % (build, debs))
        return
    first = os.path.join(build, "tests/package/first-build")
    shutil.rmtree(first, ignore_errors=True)
    os.makedirs(first)
    for name in debs:
        shutil.copy(os.path.join(build, name), first)
    res = make(src, "deb", build, 1200)
    if res.returncode != 0:
        fault("the second make deb failed: %s" % (res.stdout + res.stderr)[-2000:])
        return
    for name in debs:
        with open(os.path.join(first, name), "rb") as a, open(os.path.join(build, name), "rb") as b:
            if a.read() == b.read():
                continue
        sizes = [subprocess.run(["dpkg-deb", "-f", os.path.join(folder, name), "Installed-Size"],
                                capture_output=True, text=True).stdout.strip()
                 for folder in (first, build)]
        fault("%s differs from the first build's (Installed-Size %s, then %s)" % (
            name, sizes[0], sizes[1]))


def as_user_without_sudo(work, argv):
    """Runs argv as an unprivileged user (nobody when run as root) whose PATH has every
    program of /usr/bin but sudo."""
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    for name in os.listdir("/usr/bin"):
        if name != "sudo":
            os.symlink(os.path.join("/usr/bin", name), os.path.join(bindir, name))
    env = {"PATH": bindir, "HOME": work, "LC_ALL": "C.UTF-8"}
    if os.getuid() == 0:
        argv = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + argv
    return subprocess.run(argv, env=env, cwd=work, capture_output=True, text=True, timeout=120)


def deps(source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o777)
    # A copy the unprivileged user can read wherever the source tree is (root's home, say).
    src = os.path.join(work, "src")
    os.makedirs(src)
    shutil.copy(os.path.join(source, "Makefile"), src)
    shutil.copytree(os.path.join(source, "packages"), os.path.join(src, "packages"))
    os.chmod(src, 0o755)
    missing = "corvala-no-such-package"
    cases = [  # name, list's packages, command (LIST is the list's path), advice expected
        ("all installed", ["dpkg", "# a comment", "coreutils  # after a name"],
         [os.path.join(src, "packages/install.sh"), "LIST"], False),
        ("one missing", ["dpkg", missing], [os.path.join(src, "packages/install.sh"), "LIST"],
         True),
        ("make run", ["dpkg", missing],
         ["make", "-C", src, "run", "BUILD=" + os.path.join(work, "build"), "RUN_PACKAGES=LIST"],
         True),
    ]
    for index, (name, packages, argv, advice) in enumerate(cases):
        case = os.path.join(work, str(index))
        os.makedirs(case)
        os.chmod(case, 0o777)
        listed = os.path.join(case, "list.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write("\n".join(packages) + "\n")
        res = as_user_without_sudo(case, [listed if arg == "LIST" else arg.replace("LIST", listed)
                                          for arg in argv])
        said = res.stdout + res.stderr
        if not advice:
            if res.returncode != 0 or said:
                fault("%s: exit %d, said %r" % (name, res.returncode, said))
            continue
        expected = ["These Debian packages are missing: " + missing,
                    "apt-get install --no-install-recommends " + missing]
        if res.returncode == 0:
            fault("%s: exit 0 with a package missing and no way to install it" % name)
        for line in expected:
            if line not in res.stderr:
                fault("%s: stderr lacks %r: %r" % (name, line, res.stderr))
        if "sudo: not found" in said or "dpkg" in res.stderr.split("missing:", 1)[-1]:
            fault("%s: %r" % (name, said))
    if os.path.exists(os.path.join(work, "build")):
        fault("make run configured or built before the packages it needs were there")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"sources": sources, "extract": extract, "lintian": lintian,
     "hardening": hardening, "deps": deps,
     "leftovers": leftovers, "rebuild": rebuild, "source_lintian": source_lintian}[command](*args)
    for text in faults:
        print("FAIL: " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
