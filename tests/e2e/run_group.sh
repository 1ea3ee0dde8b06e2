#!/bin/sh
# Runs one end-to-end scenario group in private network and mount namespaces.
#   run_group.sh GROUP CLIENT_EXECUTABLE ARTIFACT_FOLDER
# Exit 77 (ctest: skipped) when the sandbox cannot be made here, with the reason.
set -u
here=$(cd "$(dirname "$0")" && pwd)
group=$1 binary=$2 artifacts=$3

skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "the sandbox needs root (unshare, mount, ip); running as uid $(id -u)"
for tool in unshare ip mount Xvfb openbox xdotool xprop import dbus-daemon openssl; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (see packages/test.txt)"
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio' \
    2>/dev/null || skip "/usr/bin/python3 has no python3-gi"
unshare -n -m --propagation private true 2>/dev/null ||
    skip "unshare -n -m is not permitted here: $(unshare -n -m true 2>&1)"

mkdir -p "$artifacts"
exec unshare -n -m --propagation private /usr/bin/python3 "$here/main.py" "$group" "$binary" "$artifacts"
