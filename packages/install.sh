#!/bin/sh
# Installs the Debian packages named in the given lists (one a line, '#' starts a comment)
# that are not installed yet: as root directly, otherwise through sudo. Where neither works
# it names the missing packages and the command to run as root, and exits 1, so that `make`
# stops before it builds anything.
set -eu

missing=
for list in "$@"; do
    for package in $(sed -e 's/#.*//' "$list"); do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing="$missing $package"
    done
done
[ -n "$missing" ] || exit 0
missing=${missing# }

advise() {  # WHY
    cat >&2 <<END
These Debian packages are missing: $missing
$1 As root, run:
  apt-get update && apt-get install --no-install-recommends $missing
then run this command again.
END
    exit 1
}

if [ "$(id -u)" = 0 ]; then
    sudo=
elif command -v sudo >/dev/null 2>&1; then
    sudo=sudo
else
    advise "Installing them needs root, and sudo is not installed."
fi
echo "installing${sudo:+ through sudo}: $missing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing ||
    advise "Installing them${sudo:+ through sudo} failed."
