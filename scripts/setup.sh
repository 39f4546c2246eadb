#!/usr/bin/env bash
# Installs the Debian packages the suite needs, only those that are missing.
#
#   scripts/setup.sh --demo   what the demonstration runs: the build tools, the library
#                             the programs link and the archivers it packs and unpacks with
#   scripts/setup.sh --test   (the default) the above and the test tools besides
#   scripts/setup.sh --dev    the above and the formatter the sources are kept in
set -euo pipefail
set_name="${1:---test}"
case "$set_name" in --demo | --test | --dev) ;; *)
  echo "usage: $0 [--demo|--test|--dev]" >&2
  exit 2
  ;;
esac

# Build: the compiler, CMake with Ninja, pkg-config for libdeflate. Run: the archivers of
# the demonstration's uploads (zip, unzip, arj, arc, lha).
packages=(cmake ninja-build g++ pkg-config libdeflate-dev zip unzip arj arc jlha-utils)
if [ "$set_name" != --demo ]; then
  packages+=(googletest libgtest-dev libgmock-dev)  # the tests (sources: the aarch64 build)
  packages+=(libbenchmark-dev)                      # the benchmarks
  packages+=(7zip python3 tmux)  # 7z fixtures, archives written by Python's zipfile, the screen tests
  packages+=(clang libclang-rt-14-dev)  # the fuzzing run
  packages+=(mandoc dpkg-dev logrotate)  # manual page lint, the package dependency list, log rotation
  packages+=(g++-aarch64-linux-gnu qemu-user libdeflate-dev:arm64)  # the aarch64 test build
fi
if [ "$set_name" = --dev ]; then
  packages+=(clang-format)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  # The aarch64 test build takes libdeflate from Debian's arm64 packages.
  if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
