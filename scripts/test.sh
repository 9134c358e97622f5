#!/usr/bin/env bash
# Builds everything (plug-ins, tests, benchmark) and runs every test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

"$root/scripts/install-deps.sh"

# Lets separate build folders share ccache hits.
export CCACHE_BASEDIR="$root"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"

# The editor tests want an X display; bring a virtual one when there is none
# (CI, ssh sessions).
cd "$build"
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    ctest --output-on-failure
else
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" ctest --output-on-failure
fi
