#!/bin/sh
# Installs the Debian package on a minimal Debian 12 made with debootstrap (none of the
# build dependencies, no desktop, no fonts) and runs it there: both programs' --version,
# the window's --help without a display, a conversion with lumora-fx, the window started
# on the offscreen platform, a Japanese font found by fontconfig, and a clean removal.
#
# Usage (as root, with network access to a Debian mirror):
#   sh scripts/minimal_install.sh build/lumora_1.0.0.0_amd64.deb [MIRROR]
# MIRROR defaults to the first Debian mirror in /etc/apt/sources.list.d/debian.sources or
# /etc/apt/sources.list, else deb.debian.org. Set LUMORA_DEBOOTSTRAP_TARBALL to a file to
# keep the downloaded base system there and reuse it on the next run.
# Exit 77: not root, or debootstrap or chroot missing.
set -eu
deb=$(cd "$(dirname "${1:?usage: minimal_install.sh PACKAGE.deb [MIRROR]}")" && pwd)/$(basename "$1")
[ -f "$deb" ] || { echo "no such package: $1"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then echo "skipped: debootstrap and chroot need root"; exit 77; fi
for tool in debootstrap chroot; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (apt-get install debootstrap)"; exit 77; }
done

mirror=${2:-}
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)[[:space:]]*$/\1/p' \
             /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
fi
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\(http[^[:space:]]*\/debian\)[[:space:]]\{1,\}bookworm[[:space:]].*/\1/p' \
             /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
mirror=${mirror:-http://deb.debian.org/debian}
echo "mirror: $mirror"

root=$(mktemp -d "${TMPDIR:-/tmp}/lumora-minimal.XXXXXX")
chmod 755 "$root"  # apt downloads as its own user
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step() { echo "== $*"; }
fail() { echo "FAILED: $*"; exit 1; }

step "debootstrap --variant=minbase bookworm"
tarball=${LUMORA_DEBOOTSTRAP_TARBALL:-}
if [ -n "$tarball" ] && [ ! -s "$tarball" ]; then
  debootstrap --variant=minbase --make-tarball="$tarball" bookworm "$root/make" "$mirror" >"$root.log" 2>&1 \
    || { tail -n 20 "$root.log"; fail "debootstrap --make-tarball"; }
  rm -rf "$root/make"
fi
if [ -n "$tarball" ]; then
  debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$mirror" >"$root.log" 2>&1 \
    || { tail -n 20 "$root.log"; fail "debootstrap"; }
else
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 \
    || { tail -n 20 "$root.log"; fail "debootstrap"; }
fi
rm -f "$root.log"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

step "nothing of the build is there"
for p in build-essential g++ cmake qt6-base-dev libqt6core6 libqt6widgets6 libjpeg62-turbo-dev \
         libpng-dev fontconfig fonts-ipafont-gothic fonts-noto-cjk fonts-vlgothic; do
  if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    fail "$p is already installed in the minimal system"
  fi
done

step "apt-get install --no-install-recommends ./$(basename "$deb")"
cp "$deb" "$root/tmp/lumora.deb"
in_root sh -c 'echo "deb '"$mirror"' bookworm main" > /etc/apt/sources.list'
in_root apt-get update -qq || fail "apt-get update"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/lumora.deb \
  >"$root/tmp/install.log" 2>&1 || { tail -n 30 "$root/tmp/install.log"; fail "installing the package"; }
in_root dpkg-query -W -f='${Package} ${Version}\n' lumora fonts-ipafont-gothic

step "lumora-fx --version, a conversion"
in_root lumora-fx --version || fail "lumora-fx --version"
in_root lumora-fx -q -e sepia -e blur-weak /usr/share/icons/hicolor/64x64/apps/lumora.png /tmp/icon.jpg \
  || fail "converting the icon"
[ -s "$root/tmp/icon.jpg" ] || fail "no output picture"
in_root lumora-fx -q -e negative /tmp/icon.jpg /tmp/icon.bmp || fail "converting back"
[ -s "$root/tmp/icon.bmp" ] || fail "no BMP"
echo "converted: $(wc -c <"$root/tmp/icon.jpg") bytes JPEG, $(wc -c <"$root/tmp/icon.bmp") bytes BMP"

step "lumora --version and --help without a display"
in_root lumora --version || fail "lumora --version"
in_root lumora --help | head -n 1 || fail "lumora --help"

step "a Japanese font"
fonts=$(in_root fc-list :lang=ja family)
[ -n "$fonts" ] || fail "fc-list :lang=ja found no font"
echo "$fonts"

step "the window on the offscreen platform"
status=0
in_root env QT_QPA_PLATFORM=offscreen timeout 5 lumora /tmp/icon.bmp >"$root/tmp/window.log" 2>&1 || status=$?
# 124: still running when timeout ended it, as a window should be.
[ "$status" -eq 124 ] || { cat "$root/tmp/window.log"; fail "the window ended with $status"; }
if grep -v 'XDG_RUNTIME_DIR\|propagateSizeHints\|does not support raise' "$root/tmp/window.log" | grep -q .; then
  cat "$root/tmp/window.log"
  fail "the window complained"
fi

step "removal"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq lumora >"$root/tmp/purge.log" 2>&1 \
  || { cat "$root/tmp/purge.log"; fail "apt-get purge"; }
for f in usr/bin/lumora usr/bin/lumora-fx usr/share/applications/lumora.desktop usr/share/doc/lumora; do
  [ ! -e "$root/$f" ] || fail "/$f is left after purge"
done
echo "minimal install check passed"
