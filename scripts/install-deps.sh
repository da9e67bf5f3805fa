#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need
# and that are not there yet. Runs as root or through sudo.
set -euo pipefail

# With --platforms first, also what make test-platforms needs: the Windows
# cross compiler, GoogleTest's sources to build for it, wine to run it, and
# lld and llvm for the macOS bundles (clang is in the list below).
platform_packages=(g++-mingw-w64-x86-64 googletest wine64 lld llvm)
if [ "${1:-}" = "--platforms" ]; then
    shift
    set -- "${platform_packages[@]}" "$@"
fi

packages=(cmake make g++ libgtest-dev octave octave-dev gnuplot-qt
          clang libclang-rt-14-dev  # sanitizer build and fuzzers
          octave-parallel iproute2  # make test-parallel and make bench: parcellfun, pserver in a network namespace
          "$@")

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
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
