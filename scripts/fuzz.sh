#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time ($1 seconds).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
# KRV_FUZZ_DIR names a build that already holds the fuzz targets (the test command's
# sanitizer build); otherwise they are built here on their own.
dir="${KRV_FUZZ_DIR:-}"
if [ -z "$dir" ]; then
  dir="$root/build-fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DKRV_FUZZ=ON -DKRV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  # Only the fuzz targets: the programs and tests are built and run elsewhere.
  fuzz_targets=()
  for src in "$root"/tests/fuzz/fuzz_*.cpp; do fuzz_targets+=("$(basename "$src" .cpp)"); done
  cmake --build "$dir" --target "${fuzz_targets[@]}"
fi
shopt -s nullglob
# The seconds a target runs: $seconds, or what a file beside its source asks for.
limit_of() {
  local name
  name="$(basename "$1")"
  if [ -f "$root/tests/fuzz/${name}.seconds" ]; then cat "$root/tests/fuzz/${name}.seconds"; else echo "$seconds"; fi
}
# Longest first, so that the short ones fill in around the long ones.
targets=()
while IFS= read -r line; do targets+=("${line#* }"); done < <(
  for t in "$dir"/bin/fuzz_*; do printf '%s %s\n' "$(limit_of "$t")" "$t"; done | sort -rn)
# Each target is one process on one core: as many run at once as there are cores, the
# next one starting as soon as any ends.
slots="$(nproc)"
run_target() {
  local t="$1" name corpus limit
  name="$(basename "$t")"
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  if [ -x "$root/tests/fuzz/${name}_seeds.sh" ]; then
    "$root/tests/fuzz/${name}_seeds.sh" "$corpus"
  fi
  limit="$(limit_of "$t")"
  echo "-- $name for ${limit}s"
  "$t" -max_total_time="$limit" -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1 ||
    { tail -50 "$dir/$name.log"; echo "$name found a fault"; return 1; }
}
running=0
failed=0
for t in "${targets[@]}"; do
  if ((running >= slots)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
