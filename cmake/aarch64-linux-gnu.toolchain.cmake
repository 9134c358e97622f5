# Cross-compiles for 64-bit Arm Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) against Debian's arm64 packages installed
# side by side with the build machine's own (dpkg --add-architecture arm64).
# Programs built here, test discovery included, run under qemu-user.
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.toolchain.cmake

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

# Runs what is built here, for test discovery and ctest; -L lets the emulator
# find the arm64 dynamic loader and libraries.
find_program(VELMORA_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_QEMU_AARCH64};-L;/usr/${velmora_cross_triple}")
