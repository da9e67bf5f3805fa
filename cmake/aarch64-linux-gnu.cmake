# Cross build for 64-bit Arm Linux (AArch64) with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The modules are .mexa64 ELF files for AArch64. Where Debian's qemu-user is
# found, ctest runs the test binaries (and GoogleTest's discovery) under
# qemu-aarch64 in user mode, its dynamic loader and libraries taken from the
# cross C and C++ libraries in /usr/aarch64-linux-gnu; the checks of the
# machine code read the files with the target's binutils (CMAKE_OBJDUMP,
# CMAKE_NM: aarch64-linux-gnu-objdump, aarch64-linux-gnu-nm).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HMMSWEEP_CROSS_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${HMMSWEEP_CROSS_TRIPLE}-g++ REQUIRED)
# GoogleTest's own project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${HMMSWEEP_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${HMMSWEEP_CROSS_TRIPLE}-objdump REQUIRED)
find_program(CMAKE_NM NAMES ${HMMSWEEP_CROSS_TRIPLE}-nm REQUIRED)

set(HMMSWEEP_CROSS_ROOT /usr/${HMMSWEEP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${HMMSWEEP_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HMMSWEEP_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(HMMSWEEP_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HMMSWEEP_QEMU_AARCH64} -L ${HMMSWEEP_CROSS_ROOT})
endif()
