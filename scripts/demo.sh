#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarnwick on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zuv_install_deps

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)" --target tarnwick

if [ -x examples/run.sh ]; then
  exec examples/run.sh build/release/tarnwick
fi
# Without an example yet: show the usage (exit code 1 by design).
build/release/tarnwick || true
