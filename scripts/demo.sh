#!/usr/bin/env bash
# Installs what the demo needs and is missing, builds tarnwick and libZUV_QEX.so, and runs tarnwick on
# the bundled example (examples/run.sh). What it makes stays in build/demo/; its last lines list each
# file with its size and what it is. JOBS=N limits the parallel build (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zuv_install_deps "${ZUV_BUILD_PACKAGES[@]}"

jobs=${JOBS:-$(nproc)}
# ccache keys on paths relative to the clone, so another clone's compiles count too.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The library too, so that `cmake --install build/release --prefix ...` works right after.
cmake --build build/release -j"$jobs" --target tarnwick ZUV_QEX

out=build/demo
rm -rf "$out"
examples/run.sh build/release/tarnwick "$out"

out=$(cd "$out" && pwd)
echo
echo "== written to $out:"
show() {
  if [ -f "$out/$1" ]; then
    printf '  %-26s %9s bytes  %s\n' "$1" "$(stat -c %s "$out/$1")" "$2"
  fi
}
show TimNoDS.bin "TIM without signature (mode 1)"
show DS.bin "its signature, made by openssl in place of the HSM"
show TIM.bin "completed TIM (mode 2)"
show DkbTimNoDS.bin "DKB TIM without signature (mode 4)"
show DkbTim.bin "completed DKB TIM (mode 2 -t 100)"
show FbfTimNoDS.bin "FBF TIM without signature (mode 5)"
show FbfTim.bin "completed FBF TIM (mode 2 -t 101)"
for f in "$out"/fbf/*; do
  [ -f "$f" ] && show "fbf/$(basename "$f")" "FBF file (mode 5)"
done
show DownloadPackage.zip "download package (mode 6)"
