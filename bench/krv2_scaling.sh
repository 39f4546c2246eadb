#!/usr/bin/env bash
# How krv2's cost grows with the work. Each row runs krv2 in Batch mode on a set of ZIP
# uploads and, in the same round, only the children krv2 starts for them (unzip to
# unpack, zip to repack, one after the other per upload); the ratio krv2 / children
# shows our own share, the growth how that ratio moved from the row's previous size.
#
#   members     one upload of 1,000 / 10,000 / 100,000 members
#   batch       a set of 100 / 1,000 / 5,000 small uploads (3 members each)
#   batch_pdt   the same sets with a process data file of 100,000 records
#   database    1,000 uploads of 10 members inquired and recorded in a compiled
#               duplication database of 1M / 10M records
#
# Peak memory is the largest resident size among the measured side's processes (krv2 and
# its children, or the children alone), from getrusage of the children.
#
#   bench/krv2_scaling.sh [BIN_DIR]
#
# BIN_DIR holds krv2, krvcfg and scaling_dupdb (default: build-bench/bin, built in Release
# when missing). KRV_SCALE_TARGET (1.10) is every row's target; KRV_SCALE_ROWS picks
# groups (e.g. "batch database"); KRV_SCALE_SMALL=1 runs the smaller sizes only. Each side's
# best of up to three rounds counts (one round where a side takes seconds). Exits 1 when a
# row is above its target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build-bench/bin}"
target="${KRV_SCALE_TARGET:-1.10}"
rows="${KRV_SCALE_ROWS:-members batch batch_pdt database}"
small="${KRV_SCALE_SMALL:-0}"

for tool in zip unzip python3; do
  command -v "$tool" >/dev/null || { echo "krv2_scaling: $tool not found" >&2; exit 2; }
done
if [[ ! -x "$bin/krv2" || ! -x "$bin/krvcfg" || ! -x "$bin/scaling_dupdb" ]]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BENCH=ON >/dev/null
  cmake --build "$root/build-bench" --target krv2 krvcfg scaling_dupdb >/dev/null
  bin="$root/build-bench/bin"
fi

# A short home: the default paths of a new configuration must fit their fields.
work="$(mktemp -d /tmp/ksXXXXXX)"
# The process data file is named after the configuration and kept beside krv2.
name="KS$(($$ % 1000000))"
pdt="$bin/$name.PDT"
trap 'rm -rf "$work"; rm -f "$pdt"' EXIT
cd "$work"

# Runs a command, writes "<microseconds> <peak KiB>" to the file named first.
cat >measure.py <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.call(sys.argv[2:])
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
open(sys.argv[1], "w").write(f"{int(elapsed * 1e6)} {peak}\n")
sys.exit(status)
PY

# Makes ZIP uploads: makeuploads.py DIR COUNT MEMBERS; every member different, a few
# hundred bytes each.
cat >makeuploads.py <<'PY'
import os, sys, zipfile
out, count, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(out, exist_ok=True)
for u in range(1, count + 1):
    with zipfile.ZipFile(os.path.join(out, f"UP{u:05d}.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
        for m in range(1, members + 1):
            lines = 3 + (u * 7 + m * 13) % 9
            text = "".join(f"upload {u} member {m} line {i} {(u * 131 + m * 17 + i) * 2654435761 % 4294967296:08x}\r\n"
                           for i in range(lines))
            info = zipfile.ZipInfo(f"F{m:06d}.TXT", (2020, 5, 17, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)
PY

# Writes a process data file of COUNT records for files that are not in the set; each is
# tied to no set and marked as tested on line in Slow mode, so the pack at the start of
# the run keeps it and every set loads it.
cat >makepdt.py <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as f:
    for i in range(count):
        name = f"P{i:07d}.ZIP".encode().ljust(13, b"\0")
        f.write(name + b"ZIP\0" + (0).to_bytes(2, "little") + bytes([0x04]))
PY

# The children alone: unpack and repack every upload of IN, as krv2 runs them; the
# loop starts no other program.
cat >alone.py <<'PY'
import os, shutil, subprocess, sys
src, out, scratch = sys.argv[1:4]
for u, upload in enumerate(sorted(os.listdir(src)), 1):
    w = os.path.join(scratch, f"W{u}")
    os.mkdir(w)
    subprocess.run(["unzip", "-o", "-qq", os.path.join(src, upload)], cwd=w, check=True)
    subprocess.run(["zip", "-q", "-r", os.path.join(out, f"{u}.ZIP"), "."], cwd=w, check=True)
    shutil.rmtree(w)
PY

cfg="$work/$name.CFG"
krvcfg() { "$bin/krvcfg" "$cfg" "$@" >/dev/null; }
krvcfg init "$work/"
# Only the children's work is compared: no age checks, no ads, terse log. The
# description list lives outside the upload directory, or it would be an upload too.
# The work directories are named in full: krv2 works in the upload directory meanwhile.
krvcfg set dupCheckMode=0 ageCheckMode=0 removeAds=0 verboseLog=0 \
  logFile=KRV.LOG dataWorkDir="$work/DATA/" archiveWorkDir="$work/WORK/" downloadTxtFile= \
  dupDatabase="$work/DB.DB" dupIndex="$work/DB.IDX"
krvcfg dirset add sourceDir=UP/ sourceList=LISTS/FILES.LST destDir=DEST/

results="$work/results"
: >"$results"

# One row: row GROUP SIZE LABEL UPLOADS MEMBERS [PDT_RECORDS] [DB_RECORDS]
row() {
  local group=$1 size=$2 label=$3 uploads=$4 members=$5 pdtRecords=${6:-0} dbRecords=${7:-0}
  rm -rf MASTER && python3 makeuploads.py MASTER "$uploads" "$members"
  if ((dbRecords)); then
    "$bin/scaling_dupdb" DB.MASTER DB.IDX "$dbRecords"
    krvcfg set dupCheckMode=1 dupDisposition=0
  else
    krvcfg set dupCheckMode=0
  fi
  local r best_k="" best_a="" peak_k=0 peak_a=0 spent=0 status=0 t m moved
  for ((r = 1; r <= 3; r++)); do
    rm -rf UP DEST DATA WORK LISTS ALONE KRV.LOG KRV.ERR
    rm -f "$pdt"
    mkdir -p UP DEST DATA WORK LISTS ALONE/OUT ALONE/S
    cp MASTER/* UP/
    : >LISTS/FILES.LST
    ((pdtRecords)) && python3 makepdt.py "$pdt" "$pdtRecords"
    # A fresh copy per round: krv2 appends the uploads' records.
    ((dbRecords)) && cp DB.MASTER DB.DB

    python3 measure.py side python3 alone.py "$work/MASTER" "$work/ALONE/OUT" "$work/ALONE/S"
    read -r t m <side
    [[ -z "$best_a" || $t -lt $best_a ]] && best_a=$t
    ((m > peak_a)) && peak_a=$m
    spent=$((spent + t))

    status=0
    KRV_SCREEN=none python3 measure.py side "$bin/krv2" "-C$cfg" -MB -T0 >/dev/null 2>KRV.ERR ||
      status=$?
    read -r t m <side
    if ((status != 0)); then
      echo "krv2_scaling: $group $label: krv2 ended with errorlevel $status" >&2
      tail -20 KRV.ERR KRV.LOG >&2 2>/dev/null || true
      echo "$group $size $label failed" >>"$results"
      return 0
    fi
    moved=$(find DEST -name '*.ZIP' | wc -l)
    if ((moved != uploads)); then
      echo "krv2_scaling: $group $label: $moved of $uploads uploads reached the destination" >&2
      tail -20 KRV.LOG >&2 2>/dev/null || true
      echo "$group $size $label failed" >>"$results"
      return 0
    fi
    [[ -z "$best_k" || $t -lt $best_k ]] && best_k=$t
    ((m > peak_k)) && peak_k=$m
    # Big rows once: their rounds vary little beside their length.
    ((spent > 4000000)) && break
  done
  echo "$group $size $label $best_k $best_a $peak_k $peak_a" >>"$results"
}

want() { [[ " $rows " == *" $1 "* ]]; }
if want members; then
  row members 1000 "1,000 members" 1 1000
  row members 10000 "10,000 members" 1 10000
  ((small)) || row members 100000 "100,000 members" 1 100000
fi
if want batch; then
  row batch 100 "100 uploads" 100 3
  row batch 1000 "1,000 uploads" 1000 3
  ((small)) || row batch 5000 "5,000 uploads" 5000 3
fi
if want batch_pdt; then
  row batch_pdt 100 "100 uploads" 100 3 100000
  row batch_pdt 1000 "1,000 uploads" 1000 3 100000
  ((small)) || row batch_pdt 5000 "5,000 uploads" 5000 3 100000
fi
if want database; then
  row database 1000000 "1M records" 1000 10 0 1000000
  ((small)) || row database 10000000 "10M records" 1000 10 0 10000000
fi

python3 - "$results" "$target" <<'PY'
import sys
target = float(sys.argv[2])
print("== krv2_scaling (krv2 Batch against the children it starts: unzip, zip; best of each side)")
print(f"   load average {open('/proc/loadavg').read().split()[0]}, target ratio at most {target:.2f}")
ok = True
previous = {}
for line in open(sys.argv[1]):
    words = line.split()
    name = f"scaling.{words[0]}/{words[1]}"
    if words[-1] == "failed":
        print(f"{name}: failed (see above)")
        ok = False
        previous.pop(words[0], None)
        continue
    group, size, label = words[0], int(words[1]), " ".join(words[2:-4])
    krv2, alone, peak_k, peak_a = map(int, line.split()[-4:])
    ratio = krv2 / alone
    growth = ""
    if group in previous:
        psize, pratio = previous[group]
        growth = f", growth x{ratio / pratio:.2f} over {size // psize}x the size"
    previous[group] = (size, ratio)
    good = ratio <= target
    ok &= good
    print(f"{name} ({label}): ratio {ratio:.2f} "
          f"(krv2 {krv2 / 1e6:.2f} s vs children {alone / 1e6:.2f} s{growth}), "
          f"peak {peak_k / 1024:.1f} MiB vs {peak_a / 1024:.1f} MiB, "
          + ("ok" if good else "above target"))
sys.exit(0 if ok else 1)
PY
