#!/usr/bin/env bash
# Builds everything and runs every test, in three builds:
#   build/       GCC, as shipped: plug-ins, every test, the bundles in real hosts,
#                then the Debian package made from it and checked (check-package.sh)
#   build-asan/  clang with AddressSanitizer and UBSan: the in-process tests,
#                the DSP library's own tests (so clang builds every Highway
#                target too), velmora-render's tests, and for each fuzzer (saved
#                states, audio files) its seed corpus and a bounded fuzzing run
#   build-tsan/  clang with ThreadSanitizer: the concurrency test and
#                velmora-render's batches (jobs on threads of their own)
# Any test failure or sanitizer report fails the command.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The editor tests want an X display; bring a virtual one when there is none
# (CI, ssh sessions).
run_ctest() # build folder
{
    local build="$1"
    if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
        (cd "$build" && ctest --output-on-failure)
    else
        (cd "$build" && xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" ctest --output-on-failure)
    fi
}

stage_times=()
stage() # name, command...
{
    local name="$1" started=$SECONDS
    shift
    echo "=== $name"
    "$@"
    stage_times+=("$name: $((SECONDS - started)) s")
}

plain_build() { velmora_build "$root/build" -DVELMORA_BUILD_TESTS=ON; }
plain_tests() { run_ctest "$root/build"; }
package_checks() { "$root/scripts/check-package.sh" "$root/build"; }

# -O1 keeps the instrumented builds quick to compile and run; no LTO there.
sanitizer_build() # folder, sanitizers, targets
{
    CC=clang-14 CXX=clang++-14 VELMORA_TARGETS="$3" velmora_build "$1" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        -DVELMORA_SANITIZE="$2"
}

symbolizer="$(command -v llvm-symbolizer-14 || true)"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${symbolizer:+:external_symbolizer_path=$symbolizer}"

stage "plain build" plain_build
stage "plain tests" plain_tests
stage "Debian package" package_checks
stage "ASan+UBSan build" sanitizer_build "$root/build-asan" "address,undefined" \
    "VelmoraTests VelmoraDspTests VelmoraConcurrencyTests VelmoraStateFuzzer VelmoraRender VelmoraRenderTests VelmoraFileInputFuzzer"
stage "ASan+UBSan tests, seed corpus, fuzzing" run_ctest "$root/build-asan"
stage "TSan build" sanitizer_build "$root/build-tsan" "thread" "VelmoraConcurrencyTests VelmoraRender VelmoraRenderTests"
stage "TSan tests" run_ctest "$root/build-tsan"

printf '%s\n' "${stage_times[@]}"
