#!/bin/bash
# Builds the volume-walk fuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs it
# on the seeds that make_seeds.sh writes.
#
#   run_fuzz.sh [--smoke] [SECONDS]
#
# The full run lasts SECONDS (600 by default) on two workers and keeps its corpus between runs;
# --smoke is the short check for CI: 60 seconds, one worker, a fresh corpus. Crashes, hangs
# (more than 10 s for one input), leaks and sanitizer reports are saved in the artifacts
# folder; the script fails when the run added any.
#
# Environment: FUZZ_SOURCE (source tree, default: this repository), FUZZ_BUILD (default
# /tmp/fuzz-build), FUZZ_CORPUS (default /tmp/fuzz-corpus; the smoke run uses a temporary one
# unless this is set), FUZZ_ARTIFACTS (default /tmp/fuzz-artifacts), FUZZ_LOGS (the workers'
# libFuzzer output, default FUZZ_BUILD/fuzz-logs), FUZZ_WORKERS.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=${FUZZ_SOURCE:-$(cd "$HERE/.." && pwd)}
BUILD=${FUZZ_BUILD:-/tmp/fuzz-build}
ARTIFACTS=${FUZZ_ARTIFACTS:-/tmp/fuzz-artifacts}
LOGS=${FUZZ_LOGS:-$BUILD/fuzz-logs}

smoke=0
seconds=600
for arg in "$@"; do
  case $arg in
    --smoke) smoke=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [--smoke] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

WORK=$(mktemp -d /tmp/fuzz-run.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

if [ $smoke = 1 ]; then
  [ $# -eq 1 ] && seconds=60
  workers=${FUZZ_WORKERS:-1}
  CORPUS=${FUZZ_CORPUS:-$WORK/corpus}
else
  workers=${FUZZ_WORKERS:-2}
  CORPUS=${FUZZ_CORPUS:-/tmp/fuzz-corpus}
fi

cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DPOMERIDGE_FUZZ=ON >/dev/null
ninja -C "$BUILD" fuzz_volume_walk walk_image

"$HERE/make_seeds.sh" "$WORK/seeds" "$BUILD/bin/walk_image"
max_len=$(stat -c %s "$WORK"/seeds/* | sort -n | tail -1)

mkdir -p "$CORPUS" "$ARTIFACTS" "$LOGS"
rm -f "$LOGS"/worker-*.log
before=$(find "$ARTIFACTS" -type f | wc -l)

# One worker: runs the fuzzer until the time is up, starting it again after each finding (the
# failing input is saved and the run goes on), unless a run fails within seconds: then the
# seeds themselves fail and there is nothing more to learn. Workers share the corpus folder.
worker() {
  local log=$LOGS/worker-$1.log end=$((SECONDS + seconds)) left started
  while left=$((end - SECONDS)) && [ "$left" -gt 5 ]; do
    started=$SECONDS
    "$BUILD/bin/fuzz_volume_walk" -max_total_time="$left" -rss_limit_mb=2048 -timeout=10 \
      -max_len="$max_len" -dict="$HERE/hfs.dict" -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 \
      "$CORPUS" "$WORK/seeds" >>"$log" 2>&1 && continue
    [ $((SECONDS - started)) -ge 10 ] || break
  done
}
for w in $(seq 1 "$workers"); do worker "$w" & done
wait

# What each worker reached: executions and coverage of its last run, and its findings.
for log in "$LOGS"/worker-*.log; do
  echo "$(basename "$log" .log): $(grep -E '^stat::number_of_executed_units' "$log" |
    awk '{n += $2} END {print n + 0}') executions;" \
    "last: $(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 | sed 's/ lim:.*//')"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" || true
done

after=$(find "$ARTIFACTS" -type f | wc -l)
if [ "$after" -gt "$before" ]; then
  echo "$0: the run found $((after - before)) failing input(s) in $ARTIFACTS:" >&2
  find "$ARTIFACTS" -type f -newer "$WORK/seeds" >&2
  exit 1
fi
echo "$0: no failures in $seconds seconds"
