# The compile flags of every build path, in one place: the CMake build
# (CMakeLists.txt, for its module files and the Octave ones it makes with
# mkoctfile), the Octave package (package/Makefile includes this file, which
# make-dist.sh puts beside it), build_modules.m and scripts/check-macos.sh
# all read them here, so a flag changed here changes every build.
# Each setting is one line NAME = value (make syntax; the others parse it).
#
# The numbers must be bit-identical to the order the sources write: no fused
# multiply-add and no reassociation (numeric/fp_policy.h says it in the
# sources too).
HMMSWEEP_STD_FLAGS = -std=c++17
HMMSWEEP_OPT_FLAGS = -O2
HMMSWEEP_FP_FLAGS = -ffp-contract=off -fno-fast-math
HMMSWEEP_WARN_FLAGS = -Wall -Wextra -Wpedantic
HMMSWEEP_VISIBILITY_FLAGS = -fvisibility=hidden
# ELF targets only: calls into shared libraries (libm's exp and log, once per
# value in the kernels) go through the GOT directly rather than through a
# PLT stub: one jump fewer per call and the same numbers. Mach-O and PE have
# no such stub to skip.
HMMSWEEP_ELF_CALL_FLAGS = -fno-plt
# MSVC's spelling (MSVC before Visual Studio 2022 also needs the pragma in
# fp_policy.h).
HMMSWEEP_MSVC_STD_FLAGS = /std:c++17
HMMSWEEP_MSVC_FP_FLAGS = /fp:precise
HMMSWEEP_MSVC_WARN_FLAGS = /W4
