#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (the manual pages linted
# among its tests), the Debian package, the CRC, database and format
# tests built for aarch64 and run under qemu, the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzzing run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/setup.sh" --test

echo "== build and test"
# With the tests and benchmarks, also in a build directory the demonstration configured.
"$root/scripts/build.sh" "$root/build" -DKRV_TESTS=ON -DKRV_BENCH=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== Debian package: built, checked, extracted and run from a scratch directory"
"$root/scripts/package_test.sh" "$root/build"

echo "== CRC, database and format tests built for aarch64, run under qemu"
# The code whose results depend on the processor, checked on a second one.
toolchain=()  # given on the first configure only; the build directory keeps it
if [ ! -f "$root/build-aarch64/CMakeCache.txt" ]; then
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/aarch64-linux-gnu.cmake")
fi
cmake -S "$root" -B "$root/build-aarch64" -G Ninja -DKRV_BENCH=OFF "${toolchain[@]}" >/dev/null
cmake --build "$root/build-aarch64" --target cross_tests
(cd "$root/build-aarch64" && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== unit tests under AddressSanitizer/UndefinedBehaviorSanitizer"
# Only the unit test binaries are built here, with the two programs some of them run
# (krvcfg writes their configurations, chkbase2 judges their databases); the
# integration tests drive the programs of the normal build. With clang the same build also carries the fuzzing coverage, so
# the libraries are compiled once for both the sanitizer tests and the fuzz targets.
unit_targets=(krv_resources krv_test_pch krvcfg chkbase2)
for t in platform ui common processor manager validator tools; do
  if ls "$root/tests/$t/"*_test.cpp >/dev/null 2>&1; then unit_targets+=("${t}_tests"); fi
done
asan_options=(-DKRV_SANITIZE=ON -DKRV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
fuzz=0
if command -v clang++ >/dev/null 2>&1; then
  fuzz=1
  asan_options+=(-DKRV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  for src in "$root"/tests/fuzz/fuzz_*.cpp; do unit_targets+=("$(basename "$src" .cpp)"); done
fi
cmake -S "$root" -B "$root/build-asan" -G Ninja "${asan_options[@]}" >/dev/null
cmake --build "$root/build-asan" --target "${unit_targets[@]}"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 300 -L "^(platform|ui|common|processor|manager|validator|tools)$")

if ((fuzz)); then
  echo "== fuzzing (bounded)"
  KRV_FUZZ_DIR="$root/build-asan" "$root/scripts/fuzz.sh" "${KRV_FUZZ_SECONDS:-20}"
fi
echo "All tests passed."
