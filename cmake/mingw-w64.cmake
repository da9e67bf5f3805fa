# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The host is a DLL (libmexhost.dll), the modules are .mexw64 DLLs, and the
# test suite is unit_tests.exe, run under wine by ctest where wine is found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HMMSWEEP_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model is the one whose runtime (winpthread) links statically.
find_program(CMAKE_CXX_COMPILER NAMES ${HMMSWEEP_MINGW_TRIPLE}-g++-posix ${HMMSWEEP_MINGW_TRIPLE}-g++
             REQUIRED)
# GoogleTest's own project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${HMMSWEEP_MINGW_TRIPLE}-gcc-posix ${HMMSWEEP_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${HMMSWEEP_MINGW_TRIPLE}-windres)
find_program(HMMSWEEP_MINGW_OBJDUMP NAMES ${HMMSWEEP_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${HMMSWEEP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary carries its own libgcc, libstdc++ and winpthread: nothing but
# Windows' own DLLs (and the host's DLL) is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
