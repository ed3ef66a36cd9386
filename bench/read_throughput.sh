#!/usr/bin/env bash
# Read throughput of `pomeridge cat` on one large contiguous file of an HFS volume,
# measured against the raw read of the same bytes (dd over the file's extent in the
# image) and against hfsutils' hcopy, all in the same run with a warm page cache.
#
# usage: read_throughput.sh POMERIDGE
#
# Prints each tool's throughput (MB = 10^6 bytes), the ratios pomeridge/dd and
# pomeridge/hcopy, and the peak resident set size of `pomeridge cat`.
# Exit status: 0 when pomeridge/dd reaches the target, 1 when it falls short,
# 2 when the benchmark itself cannot run (missing tool, short of disk space, a bad read).
set -euo pipefail
export LC_ALL=C  # '.' as the decimal point in EPOCHREALTIME and awk

readonly TARGET_RATIO=0.80
readonly FILE_BYTES=$((256 * 1024 * 1024))
readonly VOLUME_BYTES=$((300 * 1000 * 1000))
readonly RUNS=5
readonly MAC_NAME=data.bin
# The file starts with these 64 bytes (text padded with spaces) so that its first byte
# can be found in the image.
MARKER=$(printf '%-64s' 'POMERIDGE READ BENCHMARK: first bytes of data.bin')
readonly MARKER

fail() {
  echo "read_throughput: $*" >&2
  exit 2
}

source "$(dirname "$0")/bench_common.sh"

[[ $# -eq 1 ]] || fail "usage: $0 POMERIDGE"
POMERIDGE=$1
[[ -x $POMERIDGE ]] || fail "$POMERIDGE is not an executable"
for tool in hformat hmount hcopy humount dd cmp grep od awk; do
  command -v "$tool" >/dev/null || fail "needs $tool (hfsutils, coreutils, diffutils, grep)"
done
command -v openssl >/dev/null || command -v python3 >/dev/null || fail "needs openssl or python3"

WORK=$(mktemp -d /tmp/pomeridge-bench-read.XXXXXX)
cleanup() {
  HOME=$WORK humount >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT

# The image and the source copy of the file live side by side in $WORK.
need=$((VOLUME_BYTES + FILE_BYTES + 64 * 1024 * 1024))
free=$(df --output=avail -B1 "$WORK" | tail -n 1 | tr -d ' ')
if ((free < need)); then
  fail "needs $((need / 1000000)) MB free under /tmp, only $((free / 1000000)) MB are"
fi

# hfsutils keeps its current volume in $HOME/.hcwd: give it a home of its own.
export HOME=$WORK
IMAGE=$WORK/volume.hfs
SOURCE=$WORK/source.bin

progress "writing a $((FILE_BYTES >> 20)) MiB file and a $((VOLUME_BYTES / 1000000)) MB HFS volume in $WORK"
write_content 20240601 >"$SOURCE"
[[ $(stat -c %s "$SOURCE") -eq $FILE_BYTES ]] || fail "could not write $FILE_BYTES bytes of content"
truncate -s "$VOLUME_BYTES" "$IMAGE"
hformat -l Bench "$IMAGE" >/dev/null
hmount "$IMAGE" >/dev/null
# On a freshly formatted volume only the catalog and extents trees, at the start of the
# allocation area, are in use: everything after them is a single free run. Each clump
# libhfs allocates as the file grows is taken from the start of that run, directly after
# the previous one, and nothing else is written meanwhile, so the data fork lies in one
# stretch of the image. The comparison below checks this rather than trusting it.
hcopy -r "$SOURCE" ":$MAC_NAME"

# Where the data starts: the marker's first occurrence in the image. Nothing else on
# the volume holds that text (the catalog stores only the name). Cross-check against
# the master directory block: the file must start on an allocation block boundary,
# drAlBlSt (512-byte sectors, at 1024+0x1C) plus a whole number of drAlBlkSiz
# (at 1024+0x14).
OFFSET=$(grep -a -b -o -m 1 -F "$MARKER" "$IMAGE" | head -n 1 | cut -d: -f1)
[[ -n $OFFSET ]] || fail "the file's first bytes are not in the image"
block_size=$(be_number "$IMAGE" $((1024 + 0x14)) 4)
first_sector=$(be_number "$IMAGE" $((1024 + 0x1C)) 2)
((block_size > 0 && (OFFSET - first_sector * 512) % block_size == 0)) ||
  fail "the marker at byte $OFFSET is not on an allocation block boundary"
cmp -s -n "$FILE_BYTES" -i "$OFFSET:0" "$IMAGE" "$SOURCE" ||
  fail "bytes $OFFSET..$((OFFSET + FILE_BYTES)) of the image differ from the file: not contiguous"
progress "data fork is contiguous at byte $OFFSET (allocation block $(((OFFSET - first_sector * 512) / block_size)), block size $block_size)"

run_pomeridge() { "$POMERIDGE" cat --mac "$IMAGE" "$MAC_NAME"; }
run_dd() {
  dd if="$IMAGE" bs=4M iflag=skip_bytes,count_bytes skip="$OFFSET" count="$FILE_BYTES" of=/dev/null status=none
}
# hcopy writes to standard output when the target is '-'; /dev/null takes it from there.
run_hcopy() { hcopy -r ":$MAC_NAME" -; }

# Warm the cache and make sure every reader returns the right bytes before timing it.
progress "warming the cache and checking each reader's output"
run_pomeridge | cmp -s - "$SOURCE" || fail "pomeridge cat does not return the file's bytes"
run_hcopy | cmp -s - "$SOURCE" || fail "hcopy does not return the file's bytes"
run_dd

# User plus system time of the shell's finished children so far, in microseconds, from
# the snapshot `times` wrote to $1 (its second line: "0m0.123s 0m0.045s").
# Runs one reader once with its output thrown away; appends its wall time to WALL[$1]
# and its CPU time to CPU[$1] (both microseconds). `times` runs in this shell, not in a
# subshell, so that it sees the reader's processes.
declare -A WALL CPU
sample() {
  local reader=$1 start end
  times >"$WORK/cpu.before"
  start=${EPOCHREALTIME/./}
  "run_$reader" >/dev/null || fail "$reader failed"
  end=${EPOCHREALTIME/./}
  times >"$WORK/cpu.after"
  WALL[$reader]+=" $((10#$end - 10#$start))"
  CPU[$reader]+=" $(($(children_cpu_microseconds "$WORK/cpu.after") - $(children_cpu_microseconds "$WORK/cpu.before")))"
}

# Round by round rather than reader by reader, so that a change in the machine's load
# during the run falls on all three alike.
progress "timing $RUNS rounds of the three readers"
readers=(pomeridge dd hcopy)
for ((round = 0; round < RUNS; round++)); do
  for reader in "${readers[@]}"; do sample "$reader"; done
done

# Peak resident set size of one `pomeridge cat`, in kB.
peak_rss_kb() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -v -o "$WORK/time.txt" "$POMERIDGE" cat --mac "$IMAGE" "$MAC_NAME" >/dev/null
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt"
  else
    # Poll the high-water mark while it runs; a run this short may end between polls,
    # so this reports the highest value seen.
    "$POMERIDGE" cat --mac "$IMAGE" "$MAC_NAME" >/dev/null &
    local pid=$! peak=0 now
    while now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) && [[ -n $now ]]; do
      ((now > peak)) && peak=$now
    done
    wait "$pid"
    echo "$peak"
  fi
}
rss=$(peak_rss_kb)

report_args=()
for reader in "${readers[@]}"; do
  report_args+=(-v "wall_$reader=$(median "${WALL[$reader]}")" -v "cpu_$reader=$(median "${CPU[$reader]}")")
done
awk -v bytes="$FILE_BYTES" -v rss="$rss" -v offset="$OFFSET" -v target="$TARGET_RATIO" -v runs="$RUNS" \
  "${report_args[@]}" '
function line(name, wall, cpu) {
  # bytes per microsecond = MB/s
  printf "  %-26s %8.1f MB/s  wall %7.3f s  cpu %7.3f s\n", name, bytes / wall, wall / 1e6, cpu / 1e6
}
BEGIN {
  printf "read of one %d-byte contiguous file at image byte %d, warm cache, median of %d runs\n", bytes, offset, runs
  line("pomeridge cat --mac", wall_pomeridge, cpu_pomeridge)
  line("dd of the extent (bs=4M)", wall_dd, cpu_dd)
  line("hcopy -r (to stdout)", wall_hcopy, cpu_hcopy)
  printf "  pomeridge peak RSS: %d kB\n", rss
  # Throughput ratios are inverse time ratios.
  ratio_dd = wall_dd / wall_pomeridge
  printf "ratio pomeridge/dd:     %.2f (target >= %.2f)\n", ratio_dd, target
  printf "ratio pomeridge/hcopy:  %.2f\n", wall_hcopy / wall_pomeridge
  # The same ratio by CPU time: far less disturbed than wall time when other work
  # competes for the processors.
  if (cpu_pomeridge > 0)
    printf "ratio pomeridge/dd by CPU time: %.2f\n", cpu_dd / cpu_pomeridge
  exit (ratio_dd < target) ? 1 : 0
}'
