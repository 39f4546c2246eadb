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
targets=("$dir"/bin/fuzz_*)
# Each target is one process on one core: as many run at once as there are cores.
slots="$(nproc)"
run_target() {
  local t="$1" name corpus limit
  name="$(basename "$t")"
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  if [ -x "$root/tests/fuzz/${name}_seeds.sh" ]; then
    "$root/tests/fuzz/${name}_seeds.sh" "$corpus"
  fi
  limit="$seconds"
  # A target may ask for a shorter run in a file beside its source.
  if [ -f "$root/tests/fuzz/${name}.seconds" ]; then limit="$(cat "$root/tests/fuzz/${name}.seconds")"; fi
  echo "-- $name for ${limit}s"
  "$t" -max_total_time="$limit" -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1 ||
    { tail -50 "$dir/$name.log"; echo "$name found a fault"; return 1; }
}
pids=()
failed=0
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
  if ((${#pids[@]} >= slots)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit "$failed"
