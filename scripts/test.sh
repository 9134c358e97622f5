#!/usr/bin/env bash
# Builds everything and runs every test, in four builds:
#   build/       GCC, as shipped: plug-ins, every test, the bundles in real hosts,
#                the standalone app through a JACK server (jackd, dummy back-end),
#                then the Debian package made from it and checked (check-package.sh)
#   build-arm64/ Debian's GCC cross compiler for arm64 (build-arm64.sh, which
#                installs its own packages): the same plug-ins, app, renderer and
#                tests, run under qemu-user: the DSP library's tests on CPUs with
#                NEON alone, SVE, and SVE2 at 128, 256, 512 and 2048 bits, each run
#                checked for the Highway targets it must have tested; every other
#                test on qemu's default CPU (SVE2); then the arm64 package, checked
#                like the amd64 one and against it (same files, same hosted
#                output), on a Cortex-A72 (NEON)
#   build-asan/  clang with AddressSanitizer and UBSan: the in-process tests,
#                the DSP library's own tests (so clang builds every Highway
#                target too), velmora-render's tests, and for each fuzzer (saved
#                states, audio files) its seed corpus and a bounded fuzzing run
#   build-tsan/  clang with ThreadSanitizer: the concurrency test and
#                velmora-render's batches (jobs on threads of their own)
#   build-juce8/ GCC against the JUCE 8 install that JUCE8_PREFIX names (a CMake
#                prefix): the plug-ins, the app, the renderer and every test but
#                the JACK ones, our files free of warnings; skipped without it
# Any test failure, sanitizer report or warning of ours there fails the command.
#
#   test.sh [stage...]     every stage when none is named; stages, in the
#                          order they run: plain jack package arm64 asan tsan juce8
# jack and package use plain's build, arm64 compares with package's .deb: each
# builds what it uses (a no-op when it is built).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

all_stages=(plain jack package arm64 asan tsan juce8)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

is_one_of() # word, words...
{
    local word="$1" each
    shift
    for each in "$@"; do
        [ "$each" = "$word" ] && return 0
    done
    return 1
}

for name in "${stages[@]}"; do
    if ! is_one_of "$name" "${all_stages[@]}"; then
        echo "test.sh: no stage \"$name\"; the stages: ${all_stages[*]}" >&2
        exit 2
    fi
done

wants() # stage names: whether any of them was asked for
{
    local name
    for name in "$@"; do
        is_one_of "$name" "${stages[@]}" && return 0
    done
    return 1
}

"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" "$root/scripts/debian-packages-test.txt"

# The editor tests want an X display; bring a virtual one when there is none
# (CI, ssh sessions).
run_ctest() # build folder, ctest options...
{
    local build="$1"
    shift
    if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
        (cd "$build" && ctest --output-on-failure "$@")
    else
        (cd "$build" && xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" ctest --output-on-failure "$@")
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

plain_build() { velmora_build "$root/build" -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=ON; }
plain_tests() { run_ctest "$root/build" --label-exclude jack; }
# The app as a JACK client of servers the tests start and stop; verbose, for
# the figures they print (the largest difference from velmora-render, xruns).
app_tests() { run_ctest "$root/build" --label-regex jack --verbose; }
package_checks() { "$root/scripts/check-package.sh" "$root/build"; }

arm64_build() { "$root/scripts/build-arm64.sh" "$root/build-arm64"; }

# The tests run once per Highway target that the CPU supports, the target's
# name ending each test's name: each qemu CPU below must have run exactly the
# targets listed with it. A vector length is qemu's, in bytes.
arm64_run() # qemu -cpu, Highway targets
{
    local cpu="$1" expected="$2" log ran started=$SECONDS
    log="$(mktemp)"
    if ! qemu-aarch64 -cpu "$cpu" \
            "$root/build-arm64/tests/dsp/VelmoraDspTests" --gtest_color=no > "$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 1
    fi
    ran="$(sed -n 's|^\[ *OK \] .*/\([A-Z][A-Z0-9_]*\) ([0-9]* ms)$|\1|p' "$log" | sort -u | xargs)"
    echo "-cpu $cpu: $(sed -n 's/^\[  PASSED  \] \(.*\)\.$/\1/p' "$log") passed on $ran ($((SECONDS - started)) s)"
    rm -f "$log"
    if [ "$ran" != "$(xargs -n1 <<< "$expected" | sort | xargs)" ]; then
        echo "expected the targets $expected" >&2
        return 1
    fi
}

arm64_tests()
{
    arm64_run cortex-a72 "NEON"
    arm64_run a64fx "SVE NEON"                                      # 512 bits
    arm64_run max,sve-default-vector-length=16 "SVE2_128 SVE2 SVE NEON"
    arm64_run max,sve-default-vector-length=32 "SVE_256 SVE2 SVE NEON"
    arm64_run max,sve-default-vector-length=64 "SVE2 SVE NEON"
    arm64_run max,sve-default-vector-length=256 "SVE2 SVE NEON"
    # The rest through CTest, which runs each test under qemu-user (the build's
    # emulator); the DSP tests have run above.
    run_ctest "$root/build-arm64" --label-exclude dsp
}
# On a Cortex-A72 (a Raspberry Pi 4's CPU: NEON, no SVE), where the tests
# above ran on qemu's default CPU, which has SVE2.
arm64_package_checks() { QEMU_CPU=cortex-a72 "$root/scripts/check-package.sh" "$root/build-arm64" "$root/build"; }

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

# JUCE 8 builds JUCE's own files with warnings of their own: only ours count.
juce8_build()
{
    local log warnings
    log="$(mktemp)"
    if ! velmora_build "$root/build-juce8" -DVELMORA_BUILD_TESTS=ON -DCMAKE_PREFIX_PATH="$JUCE8_PREFIX" 2>&1 | tee "$log"; then
        rm -f "$log"
        return 1
    fi
    warnings="$(grep -F ': warning:' "$log" | grep -vF -e "$(realpath "$JUCE8_PREFIX")/" -e 'lto-wrapper' || true)"
    rm -f "$log"
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings"
        echo "our files have warnings against JUCE 8" >&2
        return 1
    fi
}
juce8_tests() { run_ctest "$root/build-juce8" --label-exclude jack; }

if wants plain jack package arm64; then stage "plain build" plain_build; fi
if wants plain; then stage "plain tests" plain_tests; fi
if wants jack; then stage "standalone app through JACK" app_tests; fi
if wants package arm64; then stage "Debian package" package_checks; fi
if wants arm64; then
    stage "arm64 build" arm64_build
    stage "arm64 tests under qemu" arm64_tests
    stage "arm64 Debian package" arm64_package_checks
fi
if wants asan; then
    stage "ASan+UBSan build" sanitizer_build "$root/build-asan" "address,undefined" \
        "VelmoraTests VelmoraDspTests VelmoraConcurrencyTests VelmoraStateFuzzer VelmoraRender VelmoraRenderTests VelmoraFileInputFuzzer"
    stage "ASan+UBSan tests, seed corpus, fuzzing" run_ctest "$root/build-asan"
fi
if wants tsan; then
    stage "TSan build" sanitizer_build "$root/build-tsan" "thread" "VelmoraConcurrencyTests VelmoraRender VelmoraRenderTests"
    stage "TSan tests" run_ctest "$root/build-tsan"
fi
if wants juce8; then
    if [ -n "${JUCE8_PREFIX:-}" ]; then
        stage "JUCE 8 build" juce8_build
        stage "JUCE 8 tests" juce8_tests
    else
        echo "=== JUCE 8: skipped, as JUCE8_PREFIX names no JUCE 8 install (a CMake prefix, such as an installed JUCE 8's)"
        stage_times+=("JUCE 8: skipped (no JUCE8_PREFIX)")
    fi
fi

printf '%s\n' "${stage_times[@]}"
