# Cross-compiles for 64-bit Arm Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) against Debian's arm64 packages installed
# side by side with the build machine's own (dpkg --add-architecture arm64).
# Programs built here (JUCE's LV2 Turtle writer, the tests) run under
# qemu-user. JUCE is the build machine's package, named with JUCE_DIR: its
# modules are compiled for arm64 here, and juceaide runs on this machine.
# scripts/build-arm64.sh does all of it:
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.toolchain.cmake \
#         -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(velmora_cross_triple aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${velmora_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${velmora_cross_triple}-g++)
# Debian's arm64 packages install beside the build machine's own: libraries
# and CMake packages in /usr/lib/aarch64-linux-gnu, which CMake searches for
# this architecture (and never /usr/lib/x86_64-linux-gnu), headers in
# /usr/include, shared by every architecture. Set here because find_package
# and find_library may run before CMake reads it off the compiler.
set(CMAKE_LIBRARY_ARCHITECTURE ${velmora_cross_triple})

# Target files: the cross C library's /usr/aarch64-linux-gnu, then the usual
# system directories ("/"), narrowed to arm64's by the architecture above.
# Programs (pkg-config, code generators) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${velmora_cross_triple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the arm64 .pc files and nothing of the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${velmora_cross_triple}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs what is built here: the LV2 Turtle writer, test discovery and ctest.
# The arm64 C library is multiarch's (libc6:arm64, which every arm64 package
# above pulls in), found in /lib like the other arm64 libraries: qemu needs no
# -L. Pointing -L at the cross compiler's own copy (/usr/aarch64-linux-gnu)
# would pair its loader with multiarch's libc, another build of it, and forked
# children (JUCE's ChildProcess) then hang before they exec.
find_program(VELMORA_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_QEMU_AARCH64}")
