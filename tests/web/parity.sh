#!/usr/bin/env bash
# Parity of the two builds: lumora-fx compiled to WebAssembly, run by node, must write
# the same bytes as the native lumora-fx, and say the same things, for every effect on
# pictures of odd sizes and a photograph, for BMP, JPEG (several qualities) and PNG
# saves, and for every file of the reading corpus, good or bad.
#   tests/web/parity.sh NATIVE_LUMORA_FX WEB_LUMORA_FX_JS [TESTDATA_DIR]
set -euo pipefail

native=$(realpath "$1")
web=$(realpath "$2")
testdata=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-parity.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

nat() { "$native" "$@"; }
wasm() { node "$web" "$@"; }

# Runs both tools with the same arguments in their own folders ({} stands for the
# folder) and compares the exit status, the messages and every file written. STDIN
# names a file to give both on standard input.
both() {  # both <label> <args...>
    local label=$1
    shift
    local n="$work/out/native/$label" w="$work/out/web/$label"
    mkdir -p "$n" "$w"
    local nargs=() wargs=()
    for a in "$@"; do
        nargs+=("${a//\{\}/$n}")
        wargs+=("${a//\{\}/$w}")
    done
    local ns=0 ws=0
    nat "${nargs[@]}" <"${STDIN:-/dev/null}" >"$n.stdout" 2>"$n.stderr" || ns=$?
    wasm "${wargs[@]}" <"${STDIN:-/dev/null}" >"$w.stdout" 2>"$w.stderr" || ws=$?
    sed -i "s|$n|{}|g" "$n.stdout" "$n.stderr"
    sed -i "s|$w|{}|g" "$w.stdout" "$w.stderr"
    if [ "$ns" != "$ws" ]; then
        echo "FAIL $label: exit status native $ns, web $ws"
        failures=$((failures + 1))
    fi
    if ! cmp -s "$n.stderr" "$w.stderr" || ! cmp -s "$n.stdout" "$w.stdout"; then
        echo "FAIL $label: messages differ"
        diff "$n.stderr" "$w.stderr" | head -5 || true
        failures=$((failures + 1))
    fi
    if ! diff -r -q "$n" "$w" >"$work/diff.txt"; then
        echo "FAIL $label: files differ"
        head -5 "$work/diff.txt"
        failures=$((failures + 1))
    fi
}

# Test pictures: odd sizes with every kind of colour (smooth ramps, greys, noise, runs
# of one colour), and the photograph of the JPEG corpus when it is there.
pics="$work/pics"
mkdir -p "$pics"
python3 - "$pics" <<'PY'
import random, struct, sys
out = sys.argv[1]
def bmp(name, w, h, pixel):
    stride = (3 * w + 3) & ~3
    rows = b"".join(bytes().join(bytes(pixel(x, y)) for x in range(w)) + bytes(stride - 3 * w)
                    for y in range(h))
    head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(f"{out}/{name}.bmp", "wb").write(head + info + rows)
rng = random.Random(22)
def mixed(w, h):
    def pixel(x, y):
        k = (x * 7 + y * 13) % 5
        if k == 0: return [rng.randrange(256) for _ in range(3)]          # noise (B, G, R)
        if k == 1: v = (x * 255 // max(1, w - 1)); return [v, v, v]        # grey ramp
        if k == 2: return [(x * 31) % 256, (y * 57) % 256, (x * y) % 256]  # colour ramps
        if k == 3: return [0, 0, 255] if (x // 3 + y // 2) % 2 else [255, 255, 255]
        return [rng.choice([0, 1, 127, 128, 254, 255]) for _ in range(3)]  # the edges
    return pixel
# The last is over a megabyte, so its pixels live in the large buffers, which are not
# cleared when made: its rows' padding shows whether anything reads them unwritten.
for name, w, h in [("p1x1", 1, 1), ("p7x5", 7, 5), ("p33x17", 33, 17), ("p64x48", 64, 48), ("p2x129", 2, 129),
                   ("p1201x803", 1201, 803)]:
    bmp(name, w, h, mixed(w, h))
PY
inputs=("$pics"/*.bmp)
if [ -n "$testdata" ] && [ -f "$testdata/jpeg/libjpeg-turbo/testorig.jpg" ]; then
    cp "$testdata/jpeg/libjpeg-turbo/testorig.jpg" "$pics/photo.jpg"
    inputs+=("$pics/photo.jpg")
fi

# Every effect alone, the results saved as BMP (and the photograph as JPEG at 90);
# the random ones with a fixed seed.
mapfile -t effects < <(nat --list | cut -f1)
[ ${#effects[@]} -ge 36 ] || { echo "FAIL: lumora-fx --list gave ${#effects[@]} effects"; exit 1; }
for id in "${effects[@]}"; do
    both "effect-$id" -q -j 1 --seed 12345 -e "$id" -o {} "${inputs[@]}"
done
# Effects in a row, as the window applies them one after another.
both chain -q -j 1 --seed 99 -e sepia -e sharpen -e noise -e mosaic -o {} "${inputs[@]}"

# Saves: JPEG at several qualities, PNG, and BMP through standard output.
for q in 1 25 50 75 90 95 100; do
    for f in "$pics"/p33x17.bmp "$pics"/p64x48.bmp ${testdata:+"$pics/photo.jpg"}; do
        [ -f "$f" ] || continue
        both "jpeg-q$q-$(basename "$f")" -q --quality "$q" "$f" "{}/out.jpg"
    done
done
for f in "${inputs[@]}"; do
    both "png-$(basename "$f")" -q "$f" "{}/out.png"
    both "stdout-$(basename "$f")" -q --format bmp "$f" -
done

# Standard input: whole pictures, and cut ones (a BMP without its last rows, a JPEG
# without its second half, read with a warning).
for f in "${inputs[@]}"; do
    STDIN=$f both "stdin-$(basename "$f")" -q -e sepia - "{}/out.jpg"
done
head -c -40 "$pics/p33x17.bmp" >"$pics/cut.bmp.part"
STDIN="$pics/cut.bmp.part" both stdin-cut-bmp -q - "{}/out.bmp"
if [ -f "$pics/photo.jpg" ]; then
    head -c $(($(stat -c %s "$pics/photo.jpg") / 2)) "$pics/photo.jpg" >"$pics/cut.jpg.part"
    STDIN="$pics/cut.jpg.part" both stdin-cut-jpeg -q - "{}/out.bmp"
    STDIN="$pics/cut.jpg.part" both stdin-cut-jpeg-strict -q --strict - "{}/out.bmp"
fi

# Reading: every file of the corpus (BMP, JPEG, good and hostile), saved in its own format,
# with the same messages for the ones refused.
if [ -n "$testdata" ] && [ -d "$testdata" ]; then
    mapfile -t corpus < <(find "$testdata" -type f \( -iname '*.bmp' -o -iname '*.jpg' -o -iname '*.jpeg' \
                               -o -iname '*.png' \) | sort)
    # In a copy, so the messages name the same paths for both.
    mkdir -p "$work/corpus"
    i=0
    copies=()
    for f in "${corpus[@]}"; do
        i=$((i + 1))
        c="$work/corpus/$i-$(basename "$f")"
        cp "$f" "$c"
        copies+=("$c")
    done
    both corpus -q -j 1 -o {} "${copies[@]}"
fi

echo "parity: ${#effects[@]} effects on ${#inputs[@]} pictures, saves and the reading corpus: $failures failure(s)"
[ "$failures" -eq 0 ]
