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

find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
# The libraries come from the cross toolchain's sysroot, whose loader -L
# gives: with Debian's own arm64 libc also installed (multiarch, for building
# arm64 packages), the loader would find that libc first, of another build,
# and the programs hang after fork.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${QEMU_AARCH64};-L;/usr/aarch64-linux-gnu;-E;LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib")
set(CAPTURE_TEST_LAUNCHER "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE STRING "" FORCE)
