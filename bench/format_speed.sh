#!/usr/bin/env bash
# Time to format a 4 GB image with pomformat, as a ratio to writing the same image's system area
# (boot blocks, master directory block, bitmap and both B-tree files) with dd, in the same run.
# Formatting writes only the structures a new volume needs, never the whole image: the image's
# allocated space is checked too.
#
# usage: format_speed.sh POMFORMAT
#
# Both writers make their writes durable (pomformat syncs the image; dd runs with conv=fsync),
# each into a fresh sparse 4 GB file. Prints the median of several rounds for plain HFS and for
# HFS+ in its wrapper, and the ratios pomformat/dd.
# Exit status: 0 when both ratios stay within the target and no image holds more than the
# allowed bytes, 1 otherwise, 2 when the benchmark itself cannot run.
set -euo pipefail
export LC_ALL=C

readonly TARGET_RATIO=3
readonly IMAGE_BYTES=$((4 * 1024 * 1024 * 1024))
readonly MAX_ALLOCATED=$((32 * 1024 * 1024))
readonly RUNS=7

fail() {
  echo "format_speed: $*" >&2
  exit 2
}
source "$(dirname "$0")/bench_common.sh"

[[ $# -eq 1 ]] || fail "usage: $0 POMFORMAT"
POMFORMAT=$1
[[ -x $POMFORMAT ]] || fail "$POMFORMAT is not an executable"
for tool in dd od awk truncate stat sort; do command -v "$tool" >/dev/null || fail "needs $tool"; done

WORK=$(mktemp -d /tmp/pomeridge-bench-format.XXXXXX)
trap 'rm -rf -- "$WORK"' EXIT
export HOME=$WORK POMERIDGE_MACHINE_DIR=$WORK/machine

# The system area of the plain HFS layout: drAlBlSt sectors, then the two B-tree files.
"$POMFORMAT" --size "$IMAGE_BYTES" "$WORK/probe.img" >/dev/null || fail "pomformat failed"
first_sector=$(be_number "$WORK/probe.img" $((1024 + 0x1C)) 2)
tree_bytes=$(be_number "$WORK/probe.img" $((1024 + 0x82)) 4)
SYSTEM_BYTES=$((first_sector * 512 + 2 * tree_bytes))
rm -f "$WORK/probe.img"
echo "== system area of a 4 GB HFS volume: $SYSTEM_BYTES bytes" >&2

declare -A WALL
sample() {
  local writer=$1 start end
  rm -f "$WORK/$writer.img"
  start=${EPOCHREALTIME/./}
  case $writer in
    hfs) "$POMFORMAT" --size "$IMAGE_BYTES" "$WORK/hfs.img" >/dev/null ;;
    hfsplus) "$POMFORMAT" --hfsplus --size "$IMAGE_BYTES" "$WORK/hfsplus.img" >/dev/null ;;
    dd)
      truncate -s "$IMAGE_BYTES" "$WORK/dd.img"
      dd if=/dev/zero of="$WORK/dd.img" bs=16384 count=$(((SYSTEM_BYTES + 16383) / 16384)) conv=notrunc,fsync \
        status=none
      ;;
  esac
  end=${EPOCHREALTIME/./}
  WALL[$writer]+=" $((10#$end - 10#$start))"
}

for ((round = 0; round < RUNS; round++)); do
  for writer in dd hfs hfsplus; do sample "$writer" || fail "$writer failed"; done
done

status=0
for writer in hfs hfsplus; do
  allocated=$(($(stat -c %b "$WORK/$writer.img") * $(stat -c %B "$WORK/$writer.img")))
  if ((allocated > MAX_ALLOCATED)); then
    echo "format_speed: the $writer image holds $allocated bytes: more than the system area" >&2
    status=1
  fi
done
awk -v dd="$(median "${WALL[dd]}")" -v hfs="$(median "${WALL[hfs]}")" -v plus="$(median "${WALL[hfsplus]}")" \
  -v target="$TARGET_RATIO" -v runs="$RUNS" -v area="$SYSTEM_BYTES" '
BEGIN {
  printf "formatting a 4 GB image, median of %d rounds\n", runs
  printf "  %-40s %8.1f ms\n", "dd of the " area "-byte system area", dd / 1000
  printf "  %-40s %8.1f ms\n", "pomformat (HFS)", hfs / 1000
  printf "  %-40s %8.1f ms\n", "pomformat --hfsplus (HFS+ in its wrapper)", plus / 1000
  printf "ratio pomformat/dd, HFS:  %.2f (target <= %d)\n", hfs / dd, target
  printf "ratio pomformat/dd, HFS+: %.2f (target <= %d)\n", plus / dd, target
  exit (hfs / dd > target || plus / dd > target) ? 1 : 0
}' || status=1
exit $status
