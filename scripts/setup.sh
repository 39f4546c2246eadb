#!/usr/bin/env bash
# Installs the Debian packages the suite needs, only those that are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libdeflate-dev zlib1g-dev libncurses-dev zip unzip arj arc jlha-utils 7zip python3
          clang libclang-rt-14-dev clang-format tmux)
missing=()
packages+=(mandoc dpkg-dev logrotate)  # manual page lint, the package dependency list, log rotation
packages+=(g++-aarch64-linux-gnu qemu-user libdeflate-dev:arm64)  # the aarch64 test build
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
