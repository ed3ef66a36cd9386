#!/usr/bin/env bash
# Builds Pomeridge and shows the bundled sample volumes: one HFS and one HFS+ image.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
samples=build/samples
mkdir -p "$samples"
tests/make_samples.sh "$samples" >/dev/null
xz -dc tests/fixtures/dfvfs-hfsplus.raw.xz > "$samples/dfvfs-hfsplus.img"
for image in "$samples/sample-hfs.img" "$samples/dfvfs-hfsplus.img"; do
  echo "== pomeridge info $image"
  build/bin/pomeridge info "$image"
  echo "== pomeridge ls -R -l --mac $image   (the names stored on the volume)"
  build/bin/pomeridge ls -R -l --mac "$image"
  echo "== pomeridge ls -R -l --registry samples/pomeridge-sample.reg $image   (Windows long and short names)"
  build/bin/pomeridge ls -R -l --registry samples/pomeridge-sample.reg "$image"
done
