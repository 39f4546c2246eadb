#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzzing run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/setup.sh"

echo "== build and test"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== unit tests under AddressSanitizer/UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" -DKRV_SANITIZE=ON -DKRV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 300 -LE integration)

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing (bounded)"
  "$root/scripts/fuzz.sh" "${KRV_FUZZ_SECONDS:-30}"
fi
echo "All tests passed."
