#!/usr/bin/env bash
# Installs what Pomeridge needs to build, test and benchmark on Debian 12 (run as root).
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
          ccache desktop-file-utils hfsutils 7zip sleuthkit parted xz-utils python3 libfuse3-dev fuse3 pkg-config)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
