#!/usr/bin/env bash
# Builds the directory name cache's stress test with ThreadSanitizer and runs it: several threads
# translating, looking up, adding and removing names and invalidating, with eviction running all
# the time. A data race or a lock-order problem ends the run with a report and a failing status.
#
# usage: scripts/tsan.sh [BUILD_DIR]     (default build-tsan; JOBS sets the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOMERIDGE_TSAN=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target names_cache_stress_test
echo "== name cache stress test (ThreadSanitizer)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$dir/bin/names_cache_stress_test"
