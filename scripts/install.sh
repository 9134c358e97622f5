#!/usr/bin/env bash
# Builds Velmora (Release) on Debian and installs the plug-ins where Linux
# hosts look for them, in the user's home, with the standalone app and
# velmora-render beside each other in ~/.local/bin.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh"

build="$root/build-release"
velmora_build "$build" -DVELMORA_BUILD_TESTS=OFF

artefacts="$build/Velmora_artefacts/Release"
install_bundle() # source, destination folder
{
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
    echo "  $2/$(basename "$1")"
}

echo "Installed:"
install_bundle "$artefacts/VST3/Velmora.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Velmora.lv2" "$HOME/.lv2"
install_bundle "$artefacts/Standalone/Velmora" "$HOME/.local/bin"
install_bundle "$build/tools/render/velmora-render" "$HOME/.local/bin"
