#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Arm Linux (arm64) on an x86-64 Debian 12
# machine: the VST3 and LV2 plug-ins, the standalone app, velmora-render and
# the tests, then the Debian package velmora_<version>_arm64.deb in the build
# folder. It installs what it needs first (debian-packages.txt and
# debian-packages-arm64.txt). Programs built here run under qemu-user.
#
#   build-arm64.sh [build folder]          (default: build-arm64/)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" "$root/scripts/debian-packages-arm64.txt"

build="${1:-$root/build-arm64}"

# JUCE is the build machine's package: its modules are sources, compiled here
# for arm64 like the rest, and its helper juceaide, which the build runs, is a
# program for this machine. The cross toolchain looks for packages among
# arm64's alone, so JUCE's is named.
juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig\.cmake$')")"

velmora_build "$build" --toolchain "$root/cmake/aarch64-linux-gnu.toolchain.cmake" \
    -DJUCE_DIR="$juce_dir" -DVELMORA_BUILD_TESTS=ON

rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
echo "Built $(ls "$build"/velmora_*_arm64.deb)"
