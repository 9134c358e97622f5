# Sourced by install.sh and test.sh: the repository root, the system packages
# that building needs (debian-packages.txt; test.sh adds its own), and a
# configured, built tree.
#   velmora_build <build folder> <cmake options...>
# builds everything, or only the targets listed in VELMORA_TARGETS.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"

# Lets separate build folders share ccache hits.
export CCACHE_BASEDIR="$root"

velmora_build()
{
    local build="$1"
    shift
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    # shellcheck disable=SC2086 # a list of targets
    cmake --build "$build" --parallel "$(nproc)" ${VELMORA_TARGETS:+--target $VELMORA_TARGETS}
}
