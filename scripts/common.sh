# Sourced by install.sh, test.sh and build-arm64.sh: the repository root and
# a configured, built tree. Sourcing installs nothing: each command installs
# the packages it needs itself (install-deps.sh).
#   velmora_build <build folder> <cmake options...>
# builds everything, or only the targets listed in VELMORA_TARGETS.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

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
