#!/usr/bin/env bash
# Installs what Lumora needs to build, test and run on Debian 12. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  # Qt's CMake files look for libxkbcommon; without it configure reports "Could NOT find XKB".
  libxkbcommon-dev
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  clang libclang-rt-14-dev
  fonts-ipafont-gothic
  xvfb xclip xdotool x11-utils
  qt6-translations-l10n
  dpkg-dev fakeroot file desktop-file-utils appstream lintian parallel
  debootstrap  # make check-install: the package on a minimal Debian 12
  # make web: the core compiled to WebAssembly (emcc brings node and node-acorn); the
  # C libraries are built from Debian's source packages (dpkg-dev unpacks them).
  emscripten node-acorn
  # The site's test: Debian's Chromium in headless mode, driven by selenium.
  chromium chromium-driver python3-selenium
  # lumora-fx's further formats and metadata (each optional at build time). Debian 12's
  # libheif1 has the HEVC (libde265) and AV1 (libaom, libdav1d) decoders built in.
  libexiv2-dev libwebp-dev libtiff-dev libheif-dev
  # Their tests: exiftool reads the metadata back; each format's own tools make and
  # decode the reference files.
  libimage-exiftool-perl webp libtiff-tools libheif-examples
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
