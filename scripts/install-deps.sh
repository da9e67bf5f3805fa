#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that the README's commands need
# and that are not there yet. Runs as root or through sudo. Every package is
# named here, grouped by the command that needs it: installs go without
# Recommends, so nothing may be left to them (make test-fresh proves the
# list complete in a minimal root).
#
# Usage: install-deps.sh [--user] [--platforms] [--arm64] [--bench] [--bench-instructions]
#                        [--valgrind] [--fresh] [--slurm] [PACKAGE...]
# Without options: the groups of make test, make demo, the users' build, the
# sanitizer and fuzzer builds and make test-parallel; each option adds its
# command's group. --user (first) starts from the users' groups alone
# (make demo: the users' build and the pictures; no CMake, clang or test tools).
set -euo pipefail

# The users' part: build_modules (mkoctfile from octave-dev, g++), the
# toolbox and run_tests; make demo runs it with make. OpenBLAS as Octave has
# it on a Debian user's machine (octave Recommends libopenblas0, whose first
# alternative brings the pthread build, the libblas.so.3 and liblapack.so.3
# alternatives of highest priority): the toolbox and the suite run on the
# BLAS that users' Octave runs.
user_packages=(
    make
    g++
    octave
    octave-dev
    libopenblas0
    libopenblas0-pthread
)
# make test (configure, build, C++ and m-code suites) adds CMake and
# GoogleTest.
test_packages=(
    cmake
    libgtest-dev
)
# make demo: print to PNG with the gnuplot toolkit, the font that Octave
# renders text with (a Recommends of octave), and Ghostscript, which print
# needs for PNG output.
demo_packages=(
    gnuplot-qt
    fonts-freefont-otf
    ghostscript
)
# make test-sanitize, make fuzz-ci: clang with its sanitizer and libFuzzer
# runtimes, and llvm-profdata and llvm-cov for fuzz-ci's coverage table.
sanitize_packages=(
    clang
    libclang-rt-14-dev
    llvm
)
# make test-parallel and make bench: Octave's parallel package (parcellfun,
# octave-pserver), and ip and ss for the server in a network namespace.
parallel_packages=(
    octave-parallel
    iproute2
)
# make test-platforms (--platforms): the Windows cross compiler, GoogleTest's
# sources to build for it, wine to run it, and lld and llvm for the macOS
# bundles (clang is above).
platform_packages=(
    g++-mingw-w64-x86-64
    googletest
    wine64
    lld
    llvm
)
# make test-arm64 (--arm64, and so make test-platforms): the AArch64 cross
# compiler with its C library, GoogleTest's sources to build for it, and the
# user-mode emulator that runs the test suite (and counts instructions for
# bench/RESULTS.md with its plugins).
arm64_packages=(
    g++-aarch64-linux-gnu
    binutils-aarch64-linux-gnu
    googletest
    qemu-user
)
# make bench (--bench): Google Benchmark, and pomegranate as the peer.
bench_packages=(
    libbenchmark-dev
    python3-pomegranate
)
# make bench-instructions (--bench-instructions): Google Benchmark's build,
# callgrind.
bench_instructions_packages=(
    libbenchmark-dev
    valgrind
)
# scripts/valgrind-mcode.sh (--valgrind).
valgrind_packages=(
    valgrind
)
# make test-slurm (--slurm): a Slurm controller, its node daemons, the
# client commands and munge, which the test starts itself (unshare and ip
# are in util-linux and iproute2).
slurm_packages=(
    slurmctld
    slurmd
    slurm-client
    munge
    iproute2
)
# make test-fresh (--fresh): the minimal root (git, tar and mount are part
# of any machine that holds a clone).
fresh_packages=(
    debootstrap
)

packages=("${user_packages[@]}" "${test_packages[@]}" "${demo_packages[@]}" "${sanitize_packages[@]}" "${parallel_packages[@]}")
while [ $# -gt 0 ]; do
    case "$1" in
    --user) packages=("${user_packages[@]}" "${demo_packages[@]}") ;;
    --platforms) packages+=("${platform_packages[@]}" "${arm64_packages[@]}") ;;
    --arm64) packages+=("${arm64_packages[@]}") ;;
    --bench) packages+=("${bench_packages[@]}") ;;
    --bench-instructions) packages+=("${bench_instructions_packages[@]}") ;;
    --valgrind) packages+=("${valgrind_packages[@]}") ;;
    --fresh) packages+=("${fresh_packages[@]}") ;;
    --slurm) packages+=("${slurm_packages[@]}") ;;
    --*) echo "install-deps: unknown option $1" >&2; exit 2 ;;
    *) packages+=("$1") ;;
    esac
    shift
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
