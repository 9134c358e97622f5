#!/usr/bin/env bash
# Builds everything (plug-ins, tests, benchmark) and runs every test.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$root/build"
velmora_build "$build" -DVELMORA_BUILD_TESTS=ON

# The editor tests want an X display; bring a virtual one when there is none
# (CI, ssh sessions).
cd "$build"
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    ctest --output-on-failure
else
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" ctest --output-on-failure
fi
