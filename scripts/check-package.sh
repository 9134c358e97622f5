#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what users get:
#   1. cpack builds velmora_<version>_<arch>.deb in the build folder, <arch>
#      being the one the tree was built for (arm64 from the cross build);
#   2. lintian finds no error in it;
#   3. it holds the plug-ins, the app, its desktop entry and icon, the docs,
#      and library dependencies worked out by dpkg-shlibdeps (none on JACK,
#      which the app opens at run time, only suggested); every binary in
#      it is for <arch>; apt resolves its dependencies on an empty <arch>
#      system from Debian's package lists;
#   4. unpacked, its stripped bundles load: the LV2 one in lilv, both in the
#      host tests (which prove that it is their code that runs), under
#      qemu-user when <arch> is not this machine's. The host tests record
#      their output in package-check/outputs.
# Given a second build folder whose package was checked before (the native
# one, for a cross build), the package must hold the same files as that one,
# and the host tests' output must match the one recorded there.
# Nothing is rebuilt; the host tests are the ones built in the tree.
#
#   check-package.sh <build folder> [<build folder to compare with>]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
reference="${2:+$(cd "$2" && pwd)}"

# Identities that hosts and saved sessions rely on (README, "Identity").
lv2_uri="https://velmora.audio/plugins/velmora"

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

cache_value() # name
{
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

version="$(cache_value CMAKE_PROJECT_VERSION)"
[ -n "$version" ] || fail "$build is not a configured build folder"

# --- 1. The package ------------------------------------------------------------

rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build/velmora_${version}_"*.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "cpack made no velmora_${version}_<arch>.deb in $build"
echo "built $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Suggests

arch="$(dpkg-deb --field "$deb" Architecture)"
cpu="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)"
case "$cpu" in
    x86_64)  machine="x86-64" ;;
    aarch64) machine="ARM aarch64" ;;
    *)       fail "no check for the binaries of $arch" ;;
esac

# The package's own programs run here natively or under qemu-user.
run=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    run=("qemu-$cpu")
fi

# --- 2. lintian ----------------------------------------------------------------

# Warnings are shown, errors fail. (lintian frowns on root, which CI is.)
lintian_status=0
lintian_report="$(lintian --fail-on error "$deb" 2>&1)" || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_report" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
echo "lintian: no errors"

# --- 3. Contents ---------------------------------------------------------------

contents="$(dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|')"

expected=(
    "/usr/lib/vst3/Velmora.vst3/Contents/$cpu-linux/Velmora.so"
    /usr/lib/lv2/Velmora.lv2/manifest.ttl
    /usr/lib/lv2/Velmora.lv2/dsp.ttl
    /usr/lib/lv2/Velmora.lv2/libVelmora.so
    /usr/bin/Velmora
    /usr/share/applications/velmora.desktop
    /usr/share/icons/hicolor/256x256/apps/velmora.png
    /usr/share/man/man1/Velmora.1.gz
    /usr/share/doc/velmora/copyright
    /usr/share/doc/velmora/changelog.gz
)
if [ "$(cache_value VELMORA_BUILD_RENDER)" = ON ]; then
    expected+=(/usr/bin/velmora-render /usr/share/man/man1/velmora-render.1.gz)
fi

for path in "${expected[@]}"; do
    grep -Fxq "$path" <<<"$contents" || fail "the package has no $path"
done
echo "contents: all ${#expected[@]} expected files"

# The same files as the package it is compared with, but for the machine's
# folder in the VST3 bundle.
if [ -n "$reference" ]; then
    reference_deb="$(ls "$reference/velmora_${version}_"*.deb)"
    files_of() { dpkg-deb --contents "$1" | awk '{ print $NF }' | sed 's|/Contents/[^/]*-linux/|/Contents/<cpu>-linux/|'; }
    diff <(files_of "$reference_deb") <(files_of "$deb") ||
        fail "$deb and $reference_deb differ in their files"
    echo "contents: the same $(files_of "$deb" | wc -l) entries as $(basename "$reference_deb")"
fi

# dpkg-shlibdeps worked out the libraries: every binary needs the C library.
dpkg-deb --field "$deb" Depends | grep -q 'libc6 (>=' || fail "no library dependencies in Depends"

# The app opens libjack at run time: no JACK library or server is required.
! dpkg-deb --field "$deb" Depends | grep -Eq 'jack|pipewire' || fail "Depends names JACK or PipeWire"

# Every dependency resolves on a system of the package's architecture with
# nothing installed yet: apt, simulating, against Debian's package lists for
# that architecture (which the set-up's apt-get update fetched).
empty_status="$(mktemp)"
resolution="$(apt-get install --simulate --no-install-recommends \
    -o APT::Architecture="$arch" -o APT::Architectures="$arch" \
    -o Dir::State::status="$empty_status" "$deb" 2>&1)" ||
    { echo "$resolution"; rm -f "$empty_status"; fail "apt cannot install $deb on an empty $arch system"; }
rm -f "$empty_status"
echo "apt resolves its dependencies on an empty $arch system: $(grep -c '^Inst ' <<<"$resolution") packages"

# --- 4. Unpacked -----------------------------------------------------------------

# Inside the build folder: /tmp may be mounted noexec, which dlopen refuses.
check="$build/package-check"
rm -rf "$check"
mkdir -p "$check"
dpkg-deb -x "$deb" "$check/root"
usr="$check/root/usr"

# Every binary is for the package's architecture.
binaries=0
while IFS= read -r -d '' path; do
    description="$(file -b "$path")"
    case "$description" in
        ELF*"$machine"*) binaries=$((binaries + 1)) ;;
        ELF*) fail "${path#"$check/root"} is not for $arch: $description" ;;
    esac
done < <(find "$check/root" -type f -print0)
[ "$binaries" -ge 3 ] || fail "only $binaries binaries for $arch in the package"
echo "file: all $binaries binaries are $machine"

desktop-file-validate "$usr/share/applications/velmora.desktop"
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$usr/share/applications/velmora.desktop")"
icon_name="$(sed -n 's/^Icon=//p' "$usr/share/applications/velmora.desktop")"
[ -x "$usr/bin/$exec_name" ] || fail "the desktop entry runs $exec_name, which the package lacks"
[ -f "$usr/share/icons/hicolor/256x256/apps/$icon_name.png" ] || fail "the desktop entry's icon $icon_name is not in the package"
file "$usr/share/icons/hicolor/256x256/apps/$icon_name.png" | grep -q 'PNG image data, 256 x 256' ||
    fail "the icon is not a 256 x 256 PNG"

# The changelog's latest entry is the version being packaged.
zcat "$usr/share/doc/velmora/changelog.gz" >"$check/changelog"
changelog_version="$(dpkg-parsechangelog -l "$check/changelog" -S Version)"
[ "$changelog_version" = "$version" ] ||
    fail "packaging/changelog's latest entry is $changelog_version, the package is $version"
echo "desktop entry, icon, changelog: ok"

lv2_bundle="$usr/lib/lv2/Velmora.lv2"
vst3_bundle="$usr/lib/vst3/Velmora.vst3"
for lv2_check in lv2info turtle-syntax parameters; do
    "$root/tests/host/check_lv2_bundle.sh" "$lv2_check" "$lv2_bundle" "$lv2_uri" >"$check/$lv2_check.log" ||
        { cat "$check/$lv2_check.log"; fail "lilv/serd check $lv2_check of the packaged LV2 bundle"; }
done
echo "lilv and serd read the packaged LV2 bundle"

host_tests="$build/tests/host/VelmoraHostTests_artefacts/Release/VelmoraHostTests"
[ -x "$host_tests" ] || fail "no host tests at $host_tests (configure with -DVELMORA_BUILD_TESTS=ON and build)"

# A virtual display for the editor test when there is no real one. (The tests
# make sure that no installed copy stands in for the bundles they are given.)
display=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24")
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    display=()
fi
mkdir -p "$check/outputs"
VELMORA_HOST_TEST_VST3="$vst3_bundle" VELMORA_HOST_TEST_LV2="$lv2_bundle" \
VELMORA_HOST_TEST_RECORD="$check/outputs" \
VELMORA_HOST_TEST_COMPARE="${reference:+$reference/package-check/outputs}" \
    "${display[@]}" "${run[@]}" "$host_tests" --gtest_brief=1 --gtest_output="xml:$check/host-tests.xml" ||
    fail "the host tests fail on the packaged bundles"

# The tests say which bundles they ran: the packaged ones, in both formats.
for bundle in "$vst3_bundle" "$lv2_bundle"; do
    grep -Fq "value=\"$(realpath "$bundle")\"" "$check/host-tests.xml" ||
        fail "the host tests did not run $bundle"
done
echo "the host tests pass on the packaged VST3 and LV2 bundles${run:+ (under ${run[0]}${QEMU_CPU:+ -cpu $QEMU_CPU})}"
