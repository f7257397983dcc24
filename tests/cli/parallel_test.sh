#!/bin/sh
# GNU parallel over lumora-fx on this machine: a job list file, and the README's
# many-machine command with ":" (this machine) as the only host. Results must equal
# one-at-a-time runs. Exit 77: parallel is not installed (skipped).
set -eu
fx=$1
source=$2
command -v parallel >/dev/null || { echo "parallel test skipped: GNU parallel is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir pics out serial
for i in 1 2 3 4 5; do
  "$fx" -q --seed "$i" -e noise "$source/resources/lumora.png" "pics/photo $i.jpg"
done
ls pics/*.jpg >jobs.txt

parallel --will-cite -j 2 -a jobs.txt "$fx" --seed 9 -e smudge -e sepia {} out/{/.}.png
for f in pics/*.jpg; do
  name=$(basename "$f" .jpg)
  "$fx" --seed 9 -e smudge -e sepia "$f" "serial/$name.png"
  cmp "out/$name.png" "serial/$name.png"
done

# The README's form; ':' runs the jobs here, so transfer and return are no-ops.
mkdir remote && cd remote
parallel --will-cite -S : --transferfile {} --return {/.}.png --cleanup \
  "$fx" --seed 9 -e smudge -e sepia {} {/.}.png ::: ../pics/*.jpg
for f in ../serial/*.png; do cmp "$(basename "$f")" "$f"; done
echo "parallel test passed"
