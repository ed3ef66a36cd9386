#!/bin/sh
# Makes sample HFS images with hfsutils for the oracle tests:
#
#   make_samples.sh OUTDIR
#
# OUTDIR/sample-hfs.img (20 MB, "Sample HFS") holds:
#   - nested folders (four levels), an empty folder, an invisible folder;
#   - text files, an empty file, a locked file, an invisible file;
#   - type and creator set with hattrib, and files with both forks (or only a resource fork)
#     copied from MacBinary II files that oracle/sample_content.py writes;
#   - names with spaces, Mac Roman letters and symbols ("Résumé", "Café • Menu"), a '/' in a
#     name ("Q1/Q2 Report") and a name of the full 31 characters;
#   - "Many Files": 400 files and 12 folders, so the catalog B-tree needs several index nodes;
#   - "Fragmented": "Fragmented Data" (data fork) and "Fragmented Forks" (both forks) written
#     into a volume whose only free space was one-clump holes, so each of those forks has
#     more than three extents and continues in the extents overflow tree.
# oracle/hfs_inspect.py then reads the finished image's extents tree and catalog header and
# the script fails unless those overflow records and the catalog index levels are really there.
#
# The content is fixed (generated from seeds); only the dates hfsutils stamps change between runs.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
ORACLE=$HERE/oracle
# A missing tool exits with 77, the status CTest reads as "skipped".
for tool in hformat hmount humount hmkdir hcopy hattrib hdel python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool is not installed (hfsutils, python3)" >&2; exit 77; }
done

mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT INT TERM
# hfsutils keeps its current volume in $HOME/.hcwd: give this run its own.
export HOME="$WORK" TZ=UTC LC_ALL=C PYTHONDONTWRITEBYTECODE=1
SRC=$WORK/src
python3 "$ORACLE/sample_content.py" "$SRC"

# Mac Roman names, written as octal escapes (e = \216, bullet = \245, pi = \271, approx = \305).
RESUME=$(printf 'R\216sum\216')
CAFE=$(printf 'Caf\216 \245 Menu')
NOTES=$(printf 'Notes \271\3053.14')

IMG=$OUT/sample-hfs.img
rm -f "$IMG"
dd if=/dev/zero of="$IMG" bs=1048576 count=20 status=none
hformat -l "Sample HFS" "$IMG" >/dev/null
hmount "$IMG" >/dev/null

# Folders and small files.
hmkdir ":Documents" ":Documents:Letters" ":Documents:Letters:2024" ":Documents:Letters:2024:Deep" \
       ":Empty Folder" ":Hidden Folder" ":Many Files" ":Fragmented"
hcopy -r "$SRC/readme.txt" ":Read Me"
hcopy -r "$SRC/resume.txt" ":Documents:Letters:$RESUME"
hcopy -r "$SRC/cafe.txt" ":Documents:Letters:$CAFE"
hcopy -r "$SRC/notes.txt" ":Documents:Letters:2024:$NOTES"
hcopy -r "$SRC/nested.txt" ":Documents:Letters:2024:Deep:Nested File"
hcopy -m "$SRC/both-forks.bin" ":Documents"
hcopy -m "$SRC/rsrc-only.bin" ":Documents"
hcopy -r "$SRC/report.txt" ":Q1/Q2 Report"
hcopy -r "$SRC/long-name.txt" ":Thirty-one characters long name"
hcopy -r "$SRC/empty.txt" ":Empty File"
hcopy -r "$SRC/locked.txt" ":Locked File"
hcopy -r "$SRC/hidden.txt" ":Hidden File"
hcopy -r "$SRC/hidden.txt" ":Hidden Folder:Inside"
hattrib -t TEXT -c ttxt ":Read Me" ":Documents:Letters:2024:$NOTES" ":Q1/Q2 Report"
hattrib -t W8BN -c MSWD ":Documents:Letters:$RESUME"
hattrib -t 'PS  ' -c 'x y ' ":Documents:Letters:$CAFE"
hattrib +l ":Locked File"
hattrib +i ":Hidden File"
hattrib +i ":Hidden Folder"

# The large folder.
hcopy -r "$SRC"/many/* ":Many Files"
i=0
while [ $i -lt 12 ]; do
  n=$(printf '%02d' $i)
  hmkdir ":Many Files:Folder $n"
  [ $((i % 3)) -eq 0 ] || hcopy -r "$SRC/nested.txt" ":Many Files:Folder $n:Inside $n"
  i=$((i + 1))
done
hattrib -t TEXT -c ttxt ":Many Files:alpha 000" ":Many Files:Beta 001" ":Many Files:gamma 002"

# Fragment the free space: 80 one-clump files, then a spacer that takes all the rest, then
# every other small file deleted. The two fragmented files can only go into the holes.
mkdir "$SRC/holes"
i=0
while [ $i -lt 80 ]; do
  ln "$SRC/hole.dat" "$SRC/holes/Hole $(printf '%03d' $i)"
  i=$((i + 1))
done
hcopy -r "$SRC"/holes/* ":Fragmented"
humount
# Leave two clumps for catalog and extents tree growth (the fragmented files may take them
# too: the check at the end says whether the overflow records are there).
SPACER_BYTES=$(( $(python3 "$ORACLE/hfs_inspect.py" free "$IMG") - 4096 ))
hmount "$IMG" >/dev/null
truncate -s "$SPACER_BYTES" "$SRC/spacer"
hcopy -r "$SRC/spacer" ":Fragmented:Spacer"
set --
i=0
while [ $i -lt 80 ]; do
  set -- "$@" ":Fragmented:Hole $(printf '%03d' $i)"
  i=$((i + 2))
done
hdel "$@"
hcopy -r "$SRC/fragmented.dat" ":Fragmented:Fragmented Data"
hcopy -m "$SRC/fragmented-forks.bin" ":Fragmented"
hdel ":Fragmented:Spacer"
humount

# Check that the image has what the tests rely on.
python3 - "$ORACLE" "$IMG" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import hfs_inspect
with open(sys.argv[2], "rb") as f:
    s = hfs_inspect.summary(hfs_inspect.HfsImage(f.read()))
by_name = {v["name"]: v for v in s["overflow"].values()}
problems = []
if s["catalogDepth"] < 3 or s["catalogIndexNodes"] < 3:
    problems.append(f"catalog depth {s['catalogDepth']} with {s['catalogIndexNodes']} index nodes")
if by_name.get("Fragmented Data", {}).get("data", 0) < 1:
    problems.append("'Fragmented Data' has no data fork overflow records")
forks = by_name.get("Fragmented Forks", {})
if forks.get("data", 0) < 1 or forks.get("rsrc", 0) < 1:
    problems.append("'Fragmented Forks' lacks data or resource fork overflow records")
if problems:
    sys.exit("sample-hfs.img is not as intended: " + "; ".join(problems) + f" ({s})")
PY
