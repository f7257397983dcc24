#!/bin/sh
# SPDX-License-Identifier: MIT
# End to end: the real program in an X server (Xvfb) with the real X clipboard and xclip
# as the other program. xclip offers a PNG, the window pastes it ("貼付"), runs
# "ネガ／ポジ", copies it ("コピー"), and xclip reads the result back as image/bmp and
# image/png. Then `lumora FILE`: the title, an effect and Ctrl+Z; and a clipboard owner
# that is stopped: the window answers within seconds. Exit 77 (skipped) when a tool is
# missing.
# Usage: e2e_xclip.sh path/to/lumora
set -u
lumora=${1:?usage: e2e_xclip.sh path/to/lumora}

for tool in Xvfb xclip xdotool python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-e2e.XXXXXX")
xvfb_pid= app_pid= xclip_pid=
cleanup() {
  # A stopped xclip would keep a TERM pending forever: let it run first.
  for pid in $app_pid $xclip_pid $xvfb_pid; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAILED: $*"
  [ -s "$work/lumora.log" ] && sed 's/^/  lumora: /' "$work/lumora.log"
  exit 1
}

# Poll a shell condition for up to $1 seconds.
wait_for() {
  limit=$1; shift
  i=0
  while ! eval "$@"; do
    i=$((i + 1))
    [ "$i" -ge $((limit * 10)) ] && return 1
    sleep 0.1
  done
}

# A free display, reported by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 '[ -s "$work/display" ]' || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# xclip offers in.png on the clipboard, as another program would; an xclip that ends
# before it holds the clipboard is started again, and what it said is shown on failure.
offer_png() {
  tries=0
  while :; do
    xclip -quiet -selection clipboard -t image/png -i "$work/in.png" 2>>"$work/xclip.log" &
    xclip_pid=$!
    wait_for 10 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/png' && return 0
    tries=$((tries + 1))
    kill "$xclip_pid" 2>/dev/null
    [ "$tries" -ge 3 ] && fail "xclip did not offer the picture $1($(cat "$work/xclip.log"))"
  done
}

# The picture another program offers: 5 x 3 pixels, written as a PNG here.
python3 - "$work/in.png" <<'EOF' || fail "could not write the test picture"
import struct, sys, zlib
w, h = 5, 3
pixels = [[((x * 60 + y * 7) % 256, (y * 90 + 3) % 256, (x * 17 + y * 101) % 256) for x in range(w)] for y in range(h)]
raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
EOF

offer_png

"$lumora" >"$work/lumora.log" 2>&1 &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Lumora$' 2>/dev/null | head -n 1)
[ -n "$wid" ] || fail "the window did not appear"

# Button centres in the client area: the tool panel starts at x 342; the command
# buttons sit one pixel further in, inside Panel2.
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1 || fail "xdotool could not click"
}
click 459 19    # 貼付 (SpeedButton02 at 80, 8 in Panel2)
wait_for 10 '[ "$(xdotool getwindowname "$wid")" = "Lumora - NoName" ]' \
  || fail "paste did not happen (title: $(xdotool getwindowname "$wid"))"
click 458 235   # ネガ／ポジ (SpeedButton202 at 80, 224 in Panel1)
click 387 19    # コピー (SpeedButton01 at 8, 8 in Panel2)
wait_for 10 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/bmp' \
  || fail "copy did not reach the clipboard"
xclip -selection clipboard -t TARGETS -o | grep -qx image/png || fail "no image/png offered"

xclip -selection clipboard -t image/bmp -o >"$work/out.bmp" || fail "could not read image/bmp"
xclip -selection clipboard -t image/png -o >"$work/out.png" || fail "could not read image/png"

python3 - "$work/in.png" "$work/out.bmp" "$work/out.png" <<'EOF' || fail "pixels differ"
import struct, sys, zlib

def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "PNG type %d/%d" % (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    raw, stride = zlib.decompress(idat), w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return rows

def read_bmp(path):
    data = open(path, "rb").read()
    assert data[:2] == b"BM", "not a BMP"
    size, offset = struct.unpack("<I", data[2:6])[0], struct.unpack("<I", data[10:14])[0]
    assert size == len(data), "file size field %d, %d bytes" % (size, len(data))
    header, w, h, planes, bits = struct.unpack("<IiiHH", data[14:30])
    assert header == 40 and bits == 24, "header %d, %d bits" % (header, bits)
    stride = (3 * w + 3) // 4 * 4
    rows = []
    for y in range(abs(h)):
        stored = h - 1 - y if h > 0 else y
        line = data[offset + stored * stride:offset + stored * stride + 3 * w]
        rows.append([(line[3 * x + 2], line[3 * x + 1], line[3 * x]) for x in range(w)])
    return rows

source = read_png(sys.argv[1])
expected = [[tuple(255 - c for c in p) for p in row] for row in source]
for name, rows in (("image/bmp", read_bmp(sys.argv[2])), ("image/png", read_png(sys.argv[3]))):
    if rows != expected:
        print("%s: got %s, expected %s" % (name, rows, expected))
        sys.exit(1)
print("image/bmp and image/png hold the negative of the pasted picture")
EOF

kill "$app_pid" "$xclip_pid" 2>/dev/null
wait "$app_pid" "$xclip_pid" 2>/dev/null
xclip_pid=

# The copy's image/bmp, saved as $1.
copied() {
  click 387 19    # コピー
  wait_for 10 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/bmp' \
    || fail "copy did not reach the clipboard"
  xclip -selection clipboard -t image/bmp -o >"$work/$1" || fail "could not read image/bmp"
}
# Whether two BMP files hold the same pixels (or, with "negative", opposite ones).
same_pixels() {
  python3 - "$1" "$2" "${3:-}" <<'EOF'
import struct, sys
def pixels(path):
    data = open(path, "rb").read()
    offset = struct.unpack("<I", data[10:14])[0]
    w, h = struct.unpack("<ii", data[18:26])
    stride = (3 * w + 3) // 4 * 4
    rows = [data[offset + y * stride:offset + y * stride + 3 * w] for y in range(abs(h))]
    return w, abs(h), rows if h > 0 else rows[::-1]
a, b = pixels(sys.argv[1]), pixels(sys.argv[2])
if sys.argv[3] == "negative":
    b = (b[0], b[1], [bytes(255 - c for c in row) for row in b[2]])
sys.exit(0 if a == b else 1)
EOF
}

# Opened by argument: the title names the file; an effect and Ctrl+Z bring it back.
python3 - "$work/in.bmp" <<'EOF' || fail "could not write the test file"
import struct, sys
w, h = 5, 3
stride = (3 * w + 3) // 4 * 4
rows = b"".join(bytes((x * 50 + y * 9) % 256 for x in range(3 * w)) + b"\0" * (stride - 3 * w) for y in range(h))
header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 3780, 3780, 0, 0)
open(sys.argv[1], "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows)
EOF
"$lumora" "$work/in.bmp" "$work/ignored.bmp" >"$work/lumora.log" 2>&1 &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Lumora - ' 2>/dev/null | head -n 1)
[ -n "$wid" ] || fail "the window did not appear"
title=$(xdotool getwindowname "$wid")
[ "$title" = "Lumora - $work/in.bmp" ] || fail "title after lumora FILE: $title"
click 458 235   # ネガ／ポジ
copied negated.bmp
same_pixels "$work/negated.bmp" "$work/in.bmp" negative || fail "the effect did not change the picture"
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool key --clearmodifiers ctrl+z || fail "xdotool could not press Ctrl+Z"
copied undone.bmp
same_pixels "$work/undone.bmp" "$work/in.bmp" || fail "Ctrl+Z did not bring the picture back"
echo "lumora FILE: title, effect and Ctrl+Z as expected"

# A clipboard owner that never answers: paste gives up within a few seconds and says
# so; once a live owner holds the clipboard, paste works again.
offer_png
# The window owned the clipboard (its copy above): give it a moment to see that it lost
# it, or it would paste its own copy without asking the stopped owner.
sleep 1
kill -STOP "$xclip_pid"
click 459 19    # 貼付
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lumora$' 2>/dev/null | head -n 1)
[ -n "$box" ] || fail "no answer from the window after pasting from a stopped owner"
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key Return
wait_for 5 '[ -z "$(xdotool search --onlyvisible --name "^Lumora\$" 2>/dev/null)" ]' \
  || fail "the message did not close"
kill -CONT "$xclip_pid"
kill "$xclip_pid"
wait "$xclip_pid" 2>/dev/null
offer_png "again "
click 459 19    # 貼付
wait_for 15 '[ "$(xdotool getwindowname "$wid")" = "Lumora - NoName" ]' \
  || fail "paste after a stopped owner did not happen (title: $(xdotool getwindowname "$wid"))"
echo "stopped clipboard owner: the window answered and the next paste worked"
echo "PASSED"
