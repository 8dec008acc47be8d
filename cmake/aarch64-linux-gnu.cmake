# Cross-builds for the 64-bit Arm host with Debian's cross compiler; the
# programs and the tests run under qemu's user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulated programs load the C and C++ runtime of the cross toolchain's
# sysroot, which they were linked against. Without LD_LIBRARY_PATH their
# loader also reads the host's ld.so.cache, which lists the arm64 runtime of
# dpkg's multiarch when that is installed (the arm64 package build installs
# it): a libc of another build than the loader, under which every fork hangs.
# libFLAC comes from that multiarch (libflac-dev:arm64), after the sysroot.
find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${QEMU_AARCH64};-L;/usr/aarch64-linux-gnu;-E;LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu")
set(CAPTURE_TEST_LAUNCHER "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE STRING "" FORCE)

# pkg-config (blocksource's libpipewire) reads the target's .pc files, from
# dpkg's multiarch.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
