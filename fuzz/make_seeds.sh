#!/bin/bash
# Writes the seed corpus of the volume-walk fuzzer:
#
#   make_seeds.sh OUTDIR WALK_IMAGE
#
# - every bundled fixture (tests/fixtures/*.xz), unpacked, with the used blocks of an HFS+
#   volume packed together (compact_hfsplus.py), and trimmed to its used part: the images are
#   mostly zeros, and libFuzzer runs and mutates small inputs far better. A trimmed image is
#   kept only when WALK_IMAGE (the fuzz target's walk as a program) reports the same walk for
#   it as for the whole image; otherwise a longer cut is tried, up to the whole image;
# - small HFS volumes made with hfsutils (when it is installed): a folder tree with files
#   that have both forks, a fragmented file whose extents continue in the extents tree, and a
#   folder with enough files for index nodes in the catalog.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OUTDIR WALK_IMAGE" >&2
  exit 2
fi
OUT=$1
WALK=$2
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES=$HERE/../tests/fixtures
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/fuzz-seeds.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

# The walk of an image as WALK_IMAGE prints it, without the file name.
walk_summary() {
  "$WALK" "$1" | sed 's/^[^ ]* //'
}

# The smallest cut (whole 4 KB pages) after the last sector that holds data, not counting the
# alternate volume headers at the end of the volume.
data_end() {
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
end = 0
for sector in range(0, len(data), 512):
    chunk = data[sector:sector + 512]
    if not any(chunk):
        continue
    if sector >= len(data) - 8192 and chunk[:2] in (b'BD', b'H+', b'HX'):
        continue  # alternate volume header
    end = sector + 512
print(min(len(data), (end + 4095) // 4096 * 4096))
EOF
}

# Copies IMAGE to OUT/NAME, trimmed as far as the walk stays the same.
add_trimmed() {
  local image=$1 name=$2
  local full cut size
  size=$(stat -c %s "$image")
  if ! full=$(walk_summary "$image" 2>/dev/null); then
    cp "$image" "$OUT/$name"
    echo "seed $name: whole image, $size bytes (the walk fails on it, so it is not trimmed)"
    return
  fi
  cut=$(data_end "$image")
  while [ "$cut" -lt "$size" ]; do
    head -c "$cut" "$image" > "$WORK/cut"
    if [ "$(walk_summary "$WORK/cut" 2>/dev/null || true)" = "$full" ]; then
      mv "$WORK/cut" "$OUT/$name"
      echo "seed $name: $cut of $size bytes"
      return
    fi
    cut=$((cut * 2))
  done
  cp "$image" "$OUT/$name"
  echo "seed $name: whole image, $size bytes"
}

for fixture in "$FIXTURES"/*.xz; do
  name=$(basename "$fixture" .xz)
  xz -dc "$fixture" > "$WORK/$name"
  if python3 "$HERE/compact_hfsplus.py" "$WORK/$name" "$WORK/packed" 2>/dev/null; then
    mv "$WORK/packed" "$WORK/$name"
  fi
  add_trimmed "$WORK/$name" "$name"
  rm -f "$WORK/$name"
done

for tool in hformat hmount humount hmkdir hcopy hdel; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: hfsutils is not installed; only the fixtures are seeds" >&2
    exit 0
  fi
done

# hfsutils keeps its current volume in $HOME/.hcwd: give it a private HOME.
export HOME=$WORK/home TZ=UTC LC_ALL=C
mkdir -p "$HOME"
cd "$HOME"

# A MacBinary II file with both forks, for hcopy -m: macbinary NAME DATA RSRC > FILE.
macbinary() {
  python3 - "$@" <<'EOF'
import struct, sys
name, data, rsrc = (a.encode('latin-1') for a in sys.argv[1:4])
header = bytearray(128)
header[1] = len(name)
header[2:2 + len(name)] = name
header[65:73] = b'TEXTttxt'
struct.pack_into('>II', header, 83, len(data), len(rsrc))
header[122] = header[123] = 129
crc = 0
for byte in header[:124]:
    crc ^= byte << 8
    for _ in range(8):
        crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
struct.pack_into('>H', header, 124, crc)
pad = lambda b: b + b'\0' * (-len(b) % 128)
sys.stdout.buffer.write(bytes(header) + pad(data) + pad(rsrc))
EOF
}

# new_floppy IMAGE LABEL: a fresh 800 KB HFS volume (the smallest hformat makes), mounted.
new_floppy() {
  rm -f "$1"
  dd if=/dev/zero of="$1" bs=1k count=800 status=none
  hformat -l "$2" "$1" >/dev/null
  hmount "$1" >/dev/null
}

# Nested folders, both forks, an empty file, Mac Roman and 31-character names.
IMG=$WORK/hfs-tree.img
new_floppy "$IMG" "Tree"
macbinary "Both Forks" "data fork text" "resource fork bytes" > both.bin
echo "plain text" > plain.txt
: > empty.txt
hmkdir ':Folder A'
hmkdir ':Folder A:Inner'
hmkdir ':Folder A:Inner:Deepest'
hmkdir ':Empty Folder'
hcopy -m both.bin ':Both Forks'
hcopy -m both.bin ':Folder A:Inner:Deepest:Both Forks'
hcopy -r plain.txt ":$(printf 'R\216sum\216')"
hcopy -r plain.txt ':Folder A:A name of thirty-one characters'
hcopy -r empty.txt ':Folder A:Inner:Empty'
humount >/dev/null
add_trimmed "$IMG" hfs-tree.img

# Small files, pads that fill the rest of the volume, every other small file deleted: the
# large file copied then lands in the holes, and its data fork needs more extents than the
# catalog record holds. The pads go again so that the used part of the image stays small.
IMG=$WORK/hfs-fragmented.img
new_floppy "$IMG" "Fragmented"
head -c 4000 /dev/zero | tr '\0' 'x' > small.bin
for i in $(seq 1 30); do hcopy -r small.bin ":f$i"; done
for size in $(seq 800000 -50000 50000) $(seq 50000 -2000 2000); do
  head -c "$size" /dev/zero > pad.bin
  hcopy -r pad.bin ":pad$size" 2>/dev/null || true
done
for i in $(seq 1 2 30); do hdel ":f$i"; done
head -c 30000 /dev/urandom > large.bin
hcopy -r large.bin ':Fragmented'
for pad in $(hls -1 | grep '^pad'); do hdel ":$pad"; done
humount >/dev/null
add_trimmed "$IMG" hfs-fragmented.img

# Enough files in one folder for index nodes above the catalog leaves.
IMG=$WORK/hfs-many.img
new_floppy "$IMG" "Many"
hmkdir ':Lots'
for i in $(seq 1 80); do hcopy -r plain.txt ":Lots:file $i"; done
humount >/dev/null
add_trimmed "$IMG" hfs-many.img
