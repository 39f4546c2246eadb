#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/, runs every benchmark program once
# and prints, for each "<group>.<name>", its throughput against "<group>.baseline" from
# the same run (time ratio where no throughput is reported). A benchmark that sets a
# "target" counter is marked "below target" when its ratio falls short; a "peak_MiB"
# counter (the duplication database compile) is printed beside the ratio. Then krv2 itself:
# Batch against the children it starts (krv2_batch.sh), and the same at growing sizes
# (krv2_scaling.sh).
# Extra arguments go to every benchmark program (for example --benchmark_filter=crc).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build-bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BENCH=ON >/dev/null
cmake --build "$dir" >/dev/null

status=0
shopt -s nullglob
for program in "$dir"/bin/*_bench; do
  json="$(mktemp)"
  "$program" --benchmark_format=json "$@" >"$json"
  # A filter that names none of this program's benchmarks leaves nothing to print.
  if [ ! -s "$json" ]; then
    rm -f "$json"
    continue
  fi
  python3 - "$json" "$(basename "$program")" <<'PY' || status=1
import json, re, sys
data = json.load(open(sys.argv[1]))
runs = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
groups = {}
for b in runs:
    # Run settings that Google Benchmark adds to the name take no part in the pairing.
    full = re.sub(r"/(min_time|min_warmup_time|iterations|repeats|real_time|manual_time|process_time|threads)(:[^/]*)?", "", b["name"])
    head, slash, args = full.partition("/")
    group, _, name = head.partition(".")
    name = (name, slash + args)
    groups.setdefault(group, {})[name] = b
failed = False
print(f"== {sys.argv[2]}")
for group, members in groups.items():
    for (name, args), b in members.items():
        if name == "baseline":
            continue
        base = members.get(("baseline", args))
        if base is None:
            print(f"{group}.{name}{args}: no baseline measured")
            continue
        if "bytes_per_second" in b and "bytes_per_second" in base:
            ratio = b["bytes_per_second"] / base["bytes_per_second"]
            detail = f'{b["bytes_per_second"] / 2**30:.2f} GiB/s vs {base["bytes_per_second"] / 2**30:.2f} GiB/s'
        else:
            ratio = base["real_time"] / b["real_time"]
            detail = f'{b["real_time"]:.3f} vs {base["real_time"]:.3f} {b["time_unit"]}'
        line = f"{group}.{name}{args}: ratio {ratio:.2f} ({detail})"
        if "peak_MiB" in b:
            line += f', peak memory {b["peak_MiB"]:.1f} MiB'
        if "records" in b:
            line += f', {int(b["records"])} records'
        target = b.get("target")
        if target is not None:
            ok = ratio >= target
            failed |= not ok
            line += f", target {target:.2f}: " + ("ok" if ok else "below target")
        print(line)
sys.exit(1 if failed else 0)
PY
  rm -f "$json"
done

# The processing benchmark: krv2 in Batch mode against the archivers alone (skipped when
# a filter names other benchmarks only).
if [[ "$*" != *--benchmark_filter* || "$*" == *krv2* ]]; then
  "$root/bench/krv2_batch.sh" "$dir/bin" || status=1
fi
# The scaling run: krv2's cost at growing sizes against the children it starts (a few
# minutes; skipped when a filter names other benchmarks only).
if [[ "$*" != *--benchmark_filter* || "$*" == *scaling* ]]; then
  "$root/bench/krv2_scaling.sh" "$dir/bin" || status=1
fi
exit "$status"
