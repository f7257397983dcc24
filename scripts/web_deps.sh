#!/usr/bin/env bash
# Builds the C libraries the web edition links, for WebAssembly, from Debian's own source
# packages: libjpeg-turbo (the version the desktop links, so JPEG bytes and pixels match),
# and zlib and libpng for lumora-fx's PNG. The sources come through a private apt list
# (the machine's apt configuration is left alone) into <build>/deps; nothing of it belongs
# in the repository. A library already built is kept, so a rebuild costs nothing.
#   scripts/web_deps.sh <build folder>     prints nothing on success; the prefix is <build>/deps/prefix
set -euo pipefail

build=$(realpath -m "${1:?usage: web_deps.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
deps="$build/deps"
prefix="$deps/prefix"
mkdir -p "$deps/src" "$prefix"
export NODE_PATH=/usr/share/nodejs  # emcc's JS tools need Debian's acorn
jobs=${JOBS:-$(nproc)}

# Each library's Debian source package, version and the file its build leaves.
fetch() {  # fetch <source package>: downloads its Debian sources once into deps/src/<pkg>
    local pkg=$1 dir="$deps/src/$1"
    if compgen -G "$dir/*.dsc" >/dev/null; then return; fi
    local lists="$deps/apt-lists"
    mkdir -p "$lists/partial" "$dir"
    if [ ! -f "$deps/src.sources" ]; then
        local uri suite
        uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
        [ -n "$uri" ] || uri=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
        [ -n "$uri" ] || uri=http://deb.debian.org/debian
        suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
        cat > "$deps/src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        apt-get -qq -o APT::Sandbox::User=root -o Dir::Etc::sourcelist="$deps/src.sources" -o Dir::Etc::sourceparts=/nonexistent \
            -o Dir::State::Lists="$lists" update
    fi
    (cd "$dir" && apt-get -qq -o APT::Sandbox::User=root -o Dir::Etc::sourcelist="$deps/src.sources" \
        -o Dir::Etc::sourceparts=/nonexistent -o Dir::State::Lists="$lists" \
        source --download-only "$pkg" >/dev/null)
}

unpack() {  # unpack <pkg>: the upstream tree with Debian's patches applied, in deps/src/<pkg>/tree
    local dir="$deps/src/$1"
    if [ -d "$dir/tree" ]; then return; fi
    rm -rf "$dir/tree.part"
    (cd "$dir" && dpkg-source --no-check -x ./*.dsc tree.part >/dev/null)
    mv "$dir/tree.part" "$dir/tree"
}

# Static libraries are copied into the prefix by hand: the projects' install rules place
# some files outside CMAKE_INSTALL_PREFIX under emcmake.
cflags=(-O3 -msimd128)

# libjpeg-turbo: static, no tools. Its type-size checks run a test program, which
# emcmake's node emulator (with an option today's node refuses) cannot, so wasm32's sizes
# are given. Its own SIMD code is x86 assembly or Arm intrinsics; in their place
# web/jpeg_simd/jsimd_wasm.c, WebAssembly SIMD forms of its hot C routines, takes the
# place of the no-SIMD dispatch (jsimd_none.c). The whole library is compiled with
# WITH_SIMD, which gives the 16-bit DCT types and the quantization tables those routines
# take. Built twice: as is, and with atomics for the page's threaded module (shared
# memory needs every object built so). jpeg_recipe names this recipe and the routines'
# source: a library made by another (or by an older script) is rebuilt.
jpeg_simd="$here/../web/jpeg_simd/jsimd_wasm.c"
jpeg_recipe="wasm-simd-1 $(sha256sum < "$jpeg_simd" | cut -c1-16)"
jpeg() {  # jpeg <library file> <extra C flags...>
    local lib=$1 b="$deps/build-${1%.a}" stamp="$prefix/lib/${1%.a}.recipe"
    shift
    [ -f "$prefix/lib/$lib" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$jpeg_recipe" ] && return
    fetch libjpeg-turbo
    unpack libjpeg-turbo
    local t="$deps/src/libjpeg-turbo/tree"
    # Its compiler checks have once come back empty on a host under heavy load: a failed
    # configure is tried once more from scratch.
    for attempt in 1 2; do
        rm -rf "$b"
        emcmake cmake -S "$t" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_C_FLAGS="${cflags[*]} -DWITH_SIMD=1 $*" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
            -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
            -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 >/dev/null && break
        [ "$attempt" = 2 ] && exit 1
    done
    cmake --build "$b" -j "$jobs" --target jpeg-static >/dev/null
    emcc "${cflags[@]}" -DWITH_SIMD=1 "$@" -I"$b" -I"$t" -c "$jpeg_simd" -o "$b/jsimd_wasm.c.o"
    emar d "$b/libjpeg.a" jsimd_none.c.o
    emar rs "$b/libjpeg.a" "$b/jsimd_wasm.c.o"
    mkdir -p "$prefix/include" "$prefix/lib"
    cp "$t/"{jpeglib.h,jmorecfg.h,jerror.h} "$b/jconfig.h" "$prefix/include/"
    cp "$b/libjpeg.a" "$prefix/lib/$lib"
    echo "$jpeg_recipe" > "$stamp"
}
jpeg libjpeg.a
jpeg libjpeg-mt.a -pthread

# Compiles the listed C files of a source tree into <prefix>/lib/<name>.
archive() {  # archive <name> <tree> <include flags> -- <sources...>
    local name=$1 tree=$2 inc=$3
    shift 4
    local objs="$deps/obj-$name"
    rm -rf "$objs"
    mkdir -p "$objs"
    printf '%s\n' "$@" | (cd "$tree" && xargs -P "$jobs" -I{} emcc "${cflags[@]}" $inc -c {} -o "$objs/{}.o")
    emar rcs "$prefix/lib/$name" "$objs"/*.o
}

# zlib (without its gz file functions, which libpng does not use) and libpng for PNG
# (lumora-fx only): their sources compiled directly, which is
# all their builds do for a static library.
if [ ! -f "$prefix/lib/libz.a" ]; then
    fetch zlib
    unpack zlib
    t="$deps/src/zlib/tree"
    [ -f "$t/zconf.h" ] || cp "$t/zconf.h.in" "$t/zconf.h"
    mkdir -p "$prefix/include" "$prefix/lib"
    archive libz.a "$t" "-I$t" -- adler32.c compress.c crc32.c deflate.c \
        infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
    cp "$t/zlib.h" "$t/zconf.h" "$prefix/include/"
fi
if [ ! -f "$prefix/lib/libpng16.a" ]; then
    fetch libpng1.6
    unpack libpng1.6
    t="$deps/src/libpng1.6/tree"
    cp "$t/scripts/pnglibconf.h.prebuilt" "$t/pnglibconf.h"
    archive libpng16.a "$t" "-I$t -I$prefix/include -DPNG_ARM_NEON_OPT=0" -- png.c pngerror.c \
        pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c pngtrans.c \
        pngwio.c pngwrite.c pngwtran.c pngwutil.c
    cp "$t/png.h" "$t/pngconf.h" "$t/pnglibconf.h" "$prefix/include/"
fi
