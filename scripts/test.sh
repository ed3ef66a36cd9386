#!/usr/bin/env bash
# Builds Pomeridge in the normal and the sanitizer configuration and runs the whole test suite in both,
# then runs the name cache's multi-threaded stress test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
# Let ccache share results between checkouts in different places (CI clones afresh each run).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
for config in normal sanitize; do
  dir=build-test-$config
  extra=()
  [ "$config" = sanitize ] && extra=(-DPOMERIDGE_SANITIZE=ON)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($config)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
./scripts/tsan.sh build-test-tsan
