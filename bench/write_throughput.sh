#!/usr/bin/env bash
# Write throughput of `pomeridge put` of one large file onto a fresh HFS volume made by
# hfsutils, measured against the raw write of the same bytes into the image file (dd at the
# offset where the file's data lands), in the same run with the source in the page cache.
#
# usage: write_throughput.sh POMERIDGE
#
# `pomeridge put` makes what it wrote durable before it returns (it syncs the image), so the
# reference dd syncs too (conv=fsync); dd without the sync is printed for information.
# Prints each writer's throughput (MB = 10^6 bytes), the median of several rounds, and the
# ratio pomeridge/dd. Then checks that the file reads back identical through `pomeridge cat`
# and hfsutils' hcopy.
# Exit status: 0 when the ratio reaches the target, 1 when it falls short, 2 when the
# benchmark itself cannot run (missing tool, short of disk space, a wrong read-back).
set -euo pipefail
export LC_ALL=C  # '.' as the decimal point in EPOCHREALTIME and awk

readonly TARGET_RATIO=0.70
readonly FILE_BYTES=$((256 * 1024 * 1024))
readonly VOLUME_BYTES=$((300 * 1000 * 1000))
readonly RUNS=5
readonly MAC_NAME=data.bin
# The file starts with these 64 bytes so that its first byte can be found in the image.
MARKER=$(printf '%-64s' 'POMERIDGE WRITE BENCHMARK: first bytes of data.bin')
readonly MARKER

fail() {
  echo "write_throughput: $*" >&2
  exit 2
}

source "$(dirname "$0")/bench_common.sh"

[[ $# -eq 1 ]] || fail "usage: $0 POMERIDGE"
POMERIDGE=$1
[[ -x $POMERIDGE ]] || fail "$POMERIDGE is not an executable"
for tool in hformat hmount hcopy humount dd cmp grep od awk cp; do
  command -v "$tool" >/dev/null || fail "needs $tool (hfsutils, coreutils, diffutils, grep)"
done
command -v openssl >/dev/null || command -v python3 >/dev/null || fail "needs openssl or python3"

WORK=$(mktemp -d /tmp/pomeridge-bench-write.XXXXXX)
cleanup() {
  HOME=$WORK humount >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT

# The pristine image, the image written in a round, the dd target and the source.
need=$((3 * VOLUME_BYTES + FILE_BYTES + 64 * 1024 * 1024))
free=$(df --output=avail -B1 "$WORK" | tail -n 1 | tr -d ' ')
if ((free < need)); then
  fail "needs $((need / 1000000)) MB free under /tmp, only $((free / 1000000)) MB are"
fi

# hfsutils keeps its current volume in $HOME/.hcwd, pomeridge its machine there: a home of
# their own.
export HOME=$WORK
PRISTINE=$WORK/pristine.hfs
IMAGE=$WORK/volume.hfs
RAW=$WORK/raw.hfs
SOURCE=$WORK/source.bin

progress "writing a $((FILE_BYTES >> 20)) MiB source file and a $((VOLUME_BYTES / 1000000)) MB HFS volume in $WORK"
write_content 20240602 >"$SOURCE"
[[ $(stat -c %s "$SOURCE") -eq $FILE_BYTES ]] || fail "could not write $FILE_BYTES bytes of content"
truncate -s "$VOLUME_BYTES" "$PRISTINE"
hformat -l Bench "$PRISTINE" >/dev/null

run_pomeridge() { "$POMERIDGE" put --mac "$IMAGE" "$SOURCE" "$MAC_NAME"; }
run_dd() {
  dd if="$SOURCE" of="$RAW" bs=4M conv=notrunc,fsync oflag=seek_bytes seek="$OFFSET" status=none
}
run_dd_nosync() {
  dd if="$SOURCE" of="$RAW" bs=4M conv=notrunc oflag=seek_bytes seek="$OFFSET" status=none
}

# One untimed put finds where the data lands: the marker's first occurrence in the image, on
# an allocation block boundary (drAlBlSt at 1024+0x1C in sectors, drAlBlkSiz at 1024+0x14).
cp "$PRISTINE" "$IMAGE"
run_pomeridge || fail "pomeridge put failed"
OFFSET=$(grep -a -b -o -m 1 -F "$MARKER" "$IMAGE" | head -n 1 | cut -d: -f1)
[[ -n $OFFSET ]] || fail "the file's first bytes are not in the image"
block_size=$(be_number "$IMAGE" $((1024 + 0x14)) 4)
first_sector=$(be_number "$IMAGE" $((1024 + 0x1C)) 2)
((block_size > 0 && (OFFSET - first_sector * 512) % block_size == 0)) ||
  fail "the marker at byte $OFFSET is not on an allocation block boundary"
progress "the data starts at image byte $OFFSET (allocation block $(((OFFSET - first_sector * 512) / block_size)))"

# User plus system time of the shell's finished children so far, in microseconds, from the
# snapshot `times` wrote to $1 (its second line: "0m0.123s 0m0.045s").
# Runs one writer once; appends its wall time to WALL[$1] and its CPU time to CPU[$1]
# (microseconds). Each writer gets a fresh copy of the formatted image first (untimed), so
# that both write into the same kind of file: where the volume is still zeros the copy has
# holes, and the host file system allocates their space during the write.
declare -A WALL CPU
sample() {
  local writer=$1 start end
  if [[ $writer == pomeridge ]]; then cp "$PRISTINE" "$IMAGE"; else cp "$PRISTINE" "$RAW"; fi
  sync
  times >"$WORK/cpu.before"
  start=${EPOCHREALTIME/./}
  "run_$writer" >/dev/null || fail "$writer failed"
  end=${EPOCHREALTIME/./}
  times >"$WORK/cpu.after"
  WALL[$writer]+=" $((10#$end - 10#$start))"
  CPU[$writer]+=" $(($(children_cpu_microseconds "$WORK/cpu.after") - $(children_cpu_microseconds "$WORK/cpu.before")))"
}

# Round by round, so that a change in the machine's load falls on all writers alike.
progress "timing $RUNS rounds of the writers (source in the page cache)"
cat "$SOURCE" >/dev/null
writers=(pomeridge dd dd_nosync)
for ((round = 0; round < RUNS; round++)); do
  for writer in "${writers[@]}"; do sample "$writer"; done
done

# The last round's file, read back by pomeridge and by hfsutils.
progress "checking what was written"
"$POMERIDGE" cat --mac "$IMAGE" "$MAC_NAME" | cmp -s - "$SOURCE" || fail "pomeridge cat does not return the file's bytes"
hmount "$IMAGE" >/dev/null || fail "hmount refuses the written volume"
hcopy -r ":$MAC_NAME" - | cmp -s - "$SOURCE" || fail "hcopy does not return the file's bytes"
humount >/dev/null
cmp -s -n "$FILE_BYTES" -i "$OFFSET:0" "$IMAGE" "$SOURCE" ||
  progress "note: this round's data did not land at byte $OFFSET (the dd reference wrote there)"

report_args=()
for writer in "${writers[@]}"; do
  report_args+=(-v "wall_$writer=$(median "${WALL[$writer]}")" -v "cpu_$writer=$(median "${CPU[$writer]}")")
done
awk -v bytes="$FILE_BYTES" -v target="$TARGET_RATIO" -v runs="$RUNS" "${report_args[@]}" '
function line(name, wall, cpu) {
  printf "  %-34s %8.1f MB/s  wall %7.3f s  cpu %7.3f s\n", name, bytes / wall, wall / 1e6, cpu / 1e6
}
BEGIN {
  printf "write of one %d-byte file onto a fresh HFS volume, source in the page cache, median of %d rounds\n", bytes, runs
  line("pomeridge put --mac (synced)", wall_pomeridge, cpu_pomeridge)
  line("dd conv=notrunc,fsync (bs=4M)", wall_dd, cpu_dd)
  line("dd conv=notrunc, no sync", wall_dd_nosync, cpu_dd_nosync)
  ratio = wall_dd / wall_pomeridge
  printf "ratio pomeridge/dd (both synced): %.2f (target >= %.2f)\n", ratio, target
  printf "ratio pomeridge/dd without sync:  %.2f\n", wall_dd_nosync / wall_pomeridge
  # The same ratio by CPU time: far less disturbed than wall time when other work competes
  # for the processors and the disk.
  if (cpu_pomeridge > 0)
    printf "ratio pomeridge/dd by CPU time:   %.2f\n", cpu_dd / cpu_pomeridge
  exit (ratio < target) ? 1 : 0
}'
