#!/usr/bin/env bash
# How krv2's cost grows with the work. Each row runs krv2 in Batch mode on a set of ZIP
# uploads and, in the same round, only the children krv2 starts for them (unzip to
# unpack, zip to repack, one after the other per upload); the ratio krv2 / children
# shows our own share, the growth how that ratio moved from the row's previous size.
#
#   members     one upload of 1,000 / 10,000 / 100,000 members
#   batch       a set of 100 / 1,000 / 5,000 small uploads (3 members each)
#   batch_pdt   the same sets with a process data file of 100,000 records
#   database    1,000 uploads of 10 members inquired and recorded in a duplication
#               database of 1M / 10M compiled records and 100,000 appended since
#
# The ratio is of wall times, the median over the rounds of each round's krv2 / children
# (the two sides of a round run back to back, so that both meet the same load on a shared
# machine); the best time of each side and processor time (user and system) are printed
# beside it.
# Peak memory is the largest resident size of krv2 and its children, beside that of the
# children alone (/usr/bin/time when installed, else getrusage of the children).
#
#   bench/krv2_scaling.sh [BIN_DIR]
#
# BIN_DIR holds krv2, krvcfg and scaling_dupdb (default: build-bench/bin, built in Release
# when missing). KRV_SCALE_TARGET (1.10) is every row's target; KRV_SCALE_ROWS picks
# groups (e.g. "batch database"); KRV_SCALE_SMALL=1 runs the smaller sizes only;
# KRV_SCALE_ROUNDS (5) rounds per row, each round both sides one after the other (taking
# turns at going first; a row whose rounds take more
# than KRV_SCALE_BUDGET seconds, 240, stops early; a row of short rounds goes on up to
# KRV_SCALE_MAX_ROUNDS, 9, while its rounds have taken less than KRV_SCALE_SHORT seconds,
# 20: a side of a few tenths of a second moves by more than its own cost between two
# rounds on a shared machine); KRV_SCALE_TMP (/tmp) is where the runs work (a tmpfs such as
# /dev/shm leaves the disk's own costs out of both sides). Exits 1 when a row is above
# its target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build-bench/bin}"
# The runs work in a directory of their own: a relative BIN_DIR is taken from here.
[[ "$bin" == /* ]] || bin="$PWD/$bin"
target="${KRV_SCALE_TARGET:-1.10}"
rows="${KRV_SCALE_ROWS:-members batch batch_pdt database}"
small="${KRV_SCALE_SMALL:-0}"
rounds="${KRV_SCALE_ROUNDS:-5}"
maxRounds="${KRV_SCALE_MAX_ROUNDS:-9}"
short="${KRV_SCALE_SHORT:-20}"
budget="${KRV_SCALE_BUDGET:-240}"

for tool in zip unzip python3; do
  command -v "$tool" >/dev/null || { echo "krv2_scaling: $tool not found" >&2; exit 2; }
done
if [[ ! -x "$bin/krv2" || ! -x "$bin/krvcfg" || ! -x "$bin/scaling_dupdb" ]]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BENCH=ON >/dev/null
  cmake --build "$root/build-bench" --target krv2 krvcfg scaling_dupdb >/dev/null
  bin="$root/build-bench/bin"
fi

# A short home: the default paths of a new configuration must fit their fields.
work="$(mktemp -d "${KRV_SCALE_TMP:-/tmp}/ksXXXXXX")"
# The process data file is named after the configuration and kept beside krv2.
name="KS$(($$ % 1000000))"
pdt="$bin/$name.PDT"
trap 'rm -rf "$work"; rm -f "$pdt"' EXIT
cd "$work"

# Runs a command, writes "<wall us> <cpu us> <peak KiB>" to the file named first: the
# processor time (user and system) and the largest resident size of the command and all
# it waited for. Through /usr/bin/time when it is there: a child started from this
# interpreter would count the interpreter's own size as its peak.
cat >measure.py <<'PY'
import os, resource, subprocess, sys, time
timer = "/usr/bin/time"
use_timer = os.access(timer, os.X_OK)
command = sys.argv[2:]
if use_timer:
    command = [timer, "-o", "timed", "-f", "%U %S %M"] + command
start = time.monotonic()
status = subprocess.call(command)
elapsed = time.monotonic() - start
if use_timer:
    user, system, peak = open("timed").read().split()[-3:]
    cpu, peak = int((float(user) + float(system)) * 1e6), int(peak)
else:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu, peak = int((r.ru_utime + r.ru_stime) * 1e6), r.ru_maxrss
if os.path.exists("children"):
    wall, cpu, peak = open("children").read().split()
    elapsed = int(wall) / 1e6
    os.remove("children")
open(sys.argv[1], "w").write(f"{int(elapsed * 1e6)} {cpu} {peak}\n")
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
import os, resource, shutil, subprocess, sys, time
src, out, scratch = sys.argv[1:4]
start = time.monotonic()
for u, upload in enumerate(sorted(os.listdir(src)), 1):
    w = os.path.join(scratch, f"W{u}")
    os.mkdir(w)
    subprocess.run(["unzip", "-o", "-qq", os.path.join(src, upload)], cwd=w, check=True)
    subprocess.run(["zip", "-q", "-r", os.path.join(out, f"{u}.ZIP"), "."], cwd=w, check=True)
    shutil.rmtree(w)
# The loop's time without the interpreter's start, and only unzip's and zip's processor
# time, not the loop's own; their peak is measured apart (see peak.sh).
elapsed = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
open("children", "w").write(f"{int(elapsed * 1e6)} {int((r.ru_utime + r.ru_stime) * 1e6)} 0\n")
PY

# The children's peak, untimed: the first upload unpacked and repacked under the timer.
cat >peak.sh <<'SH'
set -e
upload=$1 scratch=$2 here=$3 peak=0
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch"
python3 "$here/measure.py" "$here/one" unzip -o -qq "$upload"
read -r _ _ m <"$here/one"
peak=$m
python3 "$here/measure.py" "$here/one" zip -q -r "$here/PEAK.ZIP" .
read -r _ _ m <"$here/one"
if ((m > peak)); then peak=$m; fi
cd "$here" && rm -rf "$scratch" PEAK.ZIP one
echo "$peak"
SH

cfg="$work/$name.CFG"
krvcfg() { "$bin/krvcfg" "$cfg" "$@" >/dev/null; }
krvcfg init "$work/"
# Only the children's work is compared: no age checks, no ads, no archive comment (its
# zip -z is a third child per upload, with a copy of the upload), terse log. The
# description list lives outside the upload directory, or it would be an upload too.
# The work directories are named in full: krv2 works in the upload directory meanwhile.
krvcfg set dupCheckMode=0 ageCheckMode=0 removeAds=0 verboseLog=0 \
  logFile=KRV.LOG dataWorkDir="$work/DATA/" archiveWorkDir="$work/WORK/" downloadTxtFile= \
  commentTemplate= \
  dupDatabase="$work/DB.DB" dupIndex="$work/DB.IDX"
krvcfg dirset add sourceDir=UP/ sourceList=LISTS/FILES.LST destDir=DEST/

results="$work/results"
: >"$results"

least() { [[ -z "$1" || $2 -lt $1 ]] && echo "$2" || echo "$1"; }

# One row: row GROUP SIZE LABEL UPLOADS MEMBERS [PDT_RECORDS] [DB_RECORDS]
row() {
  local group=$1 size=$2 label=$3 uploads=$4 members=$5 pdtRecords=${6:-0} dbRecords=${7:-0}
  rm -rf MASTER && python3 makeuploads.py MASTER "$uploads" "$members"
  if ((dbRecords)); then
    "$bin/scaling_dupdb" DB.MASTER DB.IDX "$dbRecords" 100000
    krvcfg set dupCheckMode=1 dupDisposition=0
  else
    krvcfg set dupCheckMode=0
  fi
  local r status=0 moved w c m spent=0 side
  local wall_k="" wall_a="" cpu_k="" cpu_a="" peak_k=0 peak_a=0 pairs="" round_k round_a
  for ((r = 1; r <= maxRounds; r++)); do
    ((r > rounds && spent > short * 1000000)) && break
    # The sides take turns at going first, and each starts with the disk's writing of
    # what came before done: the one that follows a mass of new and deleted files would
    # otherwise pay for the other's.
    for side in $( ((r % 2)) && echo "alone krv2" || echo "krv2 alone"); do
      if [[ $side == alone ]]; then
        rm -rf ALONE && mkdir -p ALONE/OUT ALONE/S && sync
        python3 measure.py side python3 alone.py "$work/MASTER" "$work/ALONE/OUT" "$work/ALONE/S"
        read -r w c m <side
        wall_a=$(least "$wall_a" "$w") cpu_a=$(least "$cpu_a" "$c")
        round_a=$w
        spent=$((spent + w))
        continue
      fi
      rm -rf UP DEST DATA WORK LISTS KRV.LOG KRV.ERR
      rm -f "$pdt"
      mkdir -p UP DEST DATA WORK LISTS
      cp MASTER/* UP/
      : >LISTS/FILES.LST
      ((pdtRecords)) && python3 makepdt.py "$pdt" "$pdtRecords"
      # A fresh copy per round: krv2 appends the uploads' records.
      ((dbRecords)) && cp DB.MASTER DB.DB
      sync
      status=0
      KRV_SCREEN=none python3 measure.py side "$bin/krv2" "-C$cfg" -MB -T0 >/dev/null 2>KRV.ERR ||
        status=$?
      read -r w c m <side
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
      wall_k=$(least "$wall_k" "$w") cpu_k=$(least "$cpu_k" "$c")
      round_k=$w
      spent=$((spent + w))
      ((m > peak_k)) && peak_k=$m
    done
    pairs+="${pairs:+,}$round_k/$round_a"
    # A shared machine's other work comes and goes: each round compares the two sides
    # run one after the other, and the middle of those comparisons is the row's ratio.
    # Only a row that would take very long stops early.
    ((spent > budget * 1000000)) && break
  done
  peak_a=$(bash peak.sh "$work/MASTER/UP00001.ZIP" "$work/PEAK" "$work")
  echo "$group $size $label $cpu_k $cpu_a $wall_k $wall_a $peak_k $peak_a $pairs" >>"$results"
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
print("== krv2_scaling (krv2 Batch against the children it starts: unzip, zip; each round both sides back to back, the median round decides)")
print(f"   load average {open('/proc/loadavg').read().split()[0]}; the ratio of wall times decides, "
      f"target at most {target:.2f}; processor time (user and system) for information")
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
    group, size, label = words[0], int(words[1]), " ".join(words[2:-7])
    cpu_k, cpu_a, wall_k, wall_a, peak_k, peak_a = map(int, words[-7:-1])
    # The median of the rounds' ratios: each round's two sides ran back to back, under
    # the same conditions; the best times of the two sides may come from different ones.
    rounds = sorted(int(k) / int(a) for k, a in (p.split("/") for p in words[-1].split(",")))
    middle = len(rounds) // 2
    ratio = rounds[middle] if len(rounds) % 2 else (rounds[middle - 1] + rounds[middle]) / 2
    growth = ""
    if group in previous:
        psize, pratio = previous[group]
        growth = f", growth x{ratio / pratio:.2f} for {size // psize}x the size"
    previous[group] = (size, ratio)
    good = ratio <= target
    ok &= good
    print(f"{name} ({label}): ratio {ratio:.2f} (median of {len(rounds)} rounds, "
          f"{rounds[0]:.2f} to {rounds[-1]:.2f}; best krv2 {wall_k / 1e6:.2f} s vs children "
          f"{wall_a / 1e6:.2f} s{growth}; processor {cpu_k / 1e6:.2f} s vs {cpu_a / 1e6:.2f} s), "
          f"peak {peak_k / 1024:.1f} MiB vs {peak_a / 1024:.1f} MiB, "
          + ("ok" if good else "above target"))
sys.exit(0 if ok else 1)
PY
