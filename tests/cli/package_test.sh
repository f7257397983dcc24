#!/bin/sh
# Builds the Debian package of the build folder $1, unpacks it into a temporary root and
# checks what it holds: the programs run from there, the desktop entry and the AppStream
# file validate, the completion offers effect IDs, and lintian finds nothing to say.
# Exit 77: a tool is missing (skipped).
set -eu
build=$(cd "$1" && pwd)
for tool in dpkg-deb dpkg-shlibdeps fakeroot desktop-file-validate appstreamcli bash lintian; do
  command -v "$tool" >/dev/null || { echo "package test skipped: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! cmake --build "$build" --target package >"$tmp/build.log" 2>&1; then
  tail -n 60 "$tmp/build.log"
  exit 1
fi
deb=$(ls -t "$build"/lumora_*.deb | head -n 1)
echo "package: $deb"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
fail() { echo "FAIL: $*"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libjpeg62-turbo libpng16-16; do
  case $depends in *"$lib"*) ;; *) fail "Depends lacks $lib (shlibdeps)";; esac
done
# A Japanese font, or every caption is a row of boxes.
case $depends in *"fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic"*) ;; *) fail "Depends lacks a Japanese font";; esac
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-translations-l10n, qt6-wayland" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

share=$root/usr/share
for f in usr/bin/lumora usr/bin/lumora-fx \
         usr/share/applications/lumora.desktop \
         usr/share/metainfo/test.x.lumora.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/lumora.svg \
         usr/share/man/man1/lumora.1.gz usr/share/man/man1/lumora-fx.1.gz \
         usr/share/bash-completion/completions/lumora-fx \
         usr/share/doc/lumora/copyright usr/share/doc/lumora/changelog.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for size in 16 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/lumora.png
  [ -f "$icon" ] || fail "missing icon $size"
  case $(file -b "$icon") in *"PNG image data, $size x $size"*) ;; *) fail "icon $size: $(file -b "$icon")";; esac
done

fx=$root/usr/bin/lumora-fx
[ "$("$fx" --version)" = "Lumora 1.0.0.0 簡単画像処理ソフト" ] || fail "--version: $("$fx" --version)"
[ "$("$fx" --list | wc -l)" -eq 37 ] || fail "--list"
"$fx" -q -e sepia "$share/icons/hicolor/64x64/apps/lumora.png" "$tmp/icon.jpg" || fail "converting the icon"

desktop-file-validate "$share/applications/lumora.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$share/metainfo/test.x.lumora.metainfo.xml" || fail "metainfo"

# The completion with stand-ins for bash-completion's helpers.
PATH=$root/usr/bin:$PATH bash -c '
  _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; split=false; }
  compopt() { :; }
  _filedir() { :; }
  . "$1"
  COMP_WORDS=(lumora-fx -e sep); COMP_CWORD=2; _lumora_fx lumora-fx sep -e
  [ "${COMPREPLY[*]}" = sepia ] || { echo "completion of -e sep: ${COMPREPLY[*]}"; exit 1; }
  COMP_WORDS=(lumora-fx --effect wat); COMP_CWORD=2; _lumora_fx lumora-fx wat --effect
  [ "${COMPREPLY[*]}" = watercolour ] || { echo "completion of --effect wat: ${COMPREPLY[*]}"; exit 1; }
  COMP_WORDS=(lumora-fx --ver); COMP_CWORD=1; _lumora_fx lumora-fx --ver lumora-fx
  [ "${COMPREPLY[*]}" = "--verbose --version" ] || { echo "completion of --ver: ${COMPREPLY[*]}"; exit 1; }
' sh "$share/bash-completion/completions/lumora-fx" || fail "bash completion"
# Debian's own checks, info and pedantic tags included: the copyright file, the
# changelog, the hardening of the programs, the description and the desktop entry.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" >"$tmp/lintian.log" 2>&1 \
  || { cat "$tmp/lintian.log"; fail "lintian"; }
grep -v '^running with root privileges' "$tmp/lintian.log" || true
echo "package test passed"
