#!/usr/bin/env bash
# krv2 in Batch mode over a directory of small ZIP uploads, against a shell loop that
# runs only the children krv2 starts for them in Batch mode (unpack, repack each upload)
# and then removes what they unpacked, which a run of krv2 must do as well (the scaling
# run's loop does the same). Prints the ratio krv2 / children alone and exits 1 when it
# is above the target. A
# second line compares with a loop that also tests each archive first (`unzip -t`, which
# krv2 does not run in Batch mode), for information only.
#
#   bench/krv2_batch.sh [BIN_DIR]
#
# BIN_DIR holds krv2 and krvcfg (default: build-bench/bin, built in Release when
# missing). KRV_BATCH_UPLOADS (200), KRV_BATCH_MEMBERS (20), KRV_BATCH_ROUNDS (8) and
# KRV_BATCH_TARGET (1.10) change the run. The deciding ratio is the median over the rounds
# of each round's krv2 / children (run back to back, so that both meet the same load of a
# shared machine); the times printed are each side's best. The deciding line also says
# whether the ratio meets KRV_BATCH_STRETCH (1.05), for information.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build-bench/bin}"
# The runs work in a directory of their own: a relative BIN_DIR is taken from here.
[[ "$bin" == /* ]] || bin="$PWD/$bin"
uploads="${KRV_BATCH_UPLOADS:-200}"
members="${KRV_BATCH_MEMBERS:-20}"
rounds="${KRV_BATCH_ROUNDS:-8}"
target="${KRV_BATCH_TARGET:-1.10}"
stretch="${KRV_BATCH_STRETCH:-1.05}"

for tool in zip unzip; do
  command -v "$tool" >/dev/null || { echo "krv2_batch: $tool not found" >&2; exit 2; }
done
if [[ ! -x "$bin/krv2" || ! -x "$bin/krvcfg" ]]; then
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" --target krv2 krvcfg >/dev/null
  bin="$root/build-bench/bin"
fi

# A short home: the default paths of a new configuration must fit their fields.
work="$(mktemp -d /tmp/kbXXXXXX)"
# The process data file is named after the configuration and kept beside krv2.
name="KB$(($$ % 1000000))"
trap 'rm -rf "$work"; rm -f "$bin/$name.PDT"' EXIT
cd "$work"

# The uploads: every one different, members of a few hundred bytes to a few K.
mkdir -p SEED MASTER
for ((u = 1; u <= uploads; u++)); do
  rm -f SEED/*
  for ((m = 1; m <= members; m++)); do
    awk -v u="$u" -v m="$m" 'BEGIN { n = 40 + (u * 7 + m * 13) % 120;
      for (i = 0; i < n; i++) printf "upload %d member %d line %d %08x\n", u, m, i, (u * 131 + m * 17 + i) * 2654435761 % 4294967296 }' \
      >"SEED/FILE$m.TXT"
  done
  (cd SEED && zip -q -X "../MASTER/$(printf 'UP%05d.ZIP' "$u")" ./*)
done

cfg="$work/$name.CFG"
krvcfg() { "$bin/krvcfg" "$cfg" "$@" >/dev/null; }
krvcfg init "$work/"
# Only the archivers' work is compared: no duplicate or age checks, no ads, no archive
# comment (a third child per upload), terse log.
# The description list lives outside the upload directory, or it would be an upload too.
krvcfg set dupCheckMode=0 ageCheckMode=0 removeAds=0 verboseLog=0 \
  logFile=KRV.LOG dataWorkDir=DATA/ archiveWorkDir=WORK/ downloadTxtFile= commentTemplate=
krvcfg dirset add sourceDir=UP/ sourceList=LISTS/FILES.LST destDir=DEST/

fresh() {
  rm -rf UP DEST DATA WORK LISTS ALONE KRV.LOG KRV.ERR
  rm -f "$bin/$name.PDT"
  mkdir -p UP DEST DATA WORK LISTS ALONE/IN ALONE/OUT
  cp MASTER/* UP/
  cp MASTER/* ALONE/IN/
  for ((u = 1; u <= uploads; u++)); do mkdir "ALONE/W$u"; done
  : >LISTS/FILES.LST
}

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

run_krv2() {
  local start status=0
  start=$(now)
  KRV_SCREEN=none "$bin/krv2" "-C$cfg" -MB -T0 >/dev/null 2>KRV.ERR || status=$?
  echo $(($(now) - start))
  if ((status != 0)); then
    echo "krv2_batch: krv2 ended with errorlevel $status" >&2
    cat KRV.ERR KRV.LOG >&2 2>/dev/null || true
    return 1
  fi
  local moved
  moved=$(find DEST -name '*.ZIP' | wc -l)
  if ((moved != uploads)); then
    echo "krv2_batch: $moved of $uploads uploads reached the destination" >&2
    return 1
  fi
}

# The archivers alone, with no other program started: `selftest` adds the archive test
# before the unpack (krv2 in Batch mode unpacks without it).
run_alone() {
  local selftest=$1 start u=0 upload
  start=$(now)
  for upload in "$work"/ALONE/IN/*.ZIP; do
    u=$((u + 1))
    ((selftest)) && unzip -t -qq "$upload" >/dev/null
    unzip -o -qq "$upload" -d "$work/ALONE/W$u"
    cd "$work/ALONE/W$u"
    zip -q -r "$work/ALONE/OUT/$u.ZIP" .
    cd "$work"
  done
  # What was unpacked goes, as every run of krv2 removes it (one rm for the whole set,
  # so that no program start per upload weighs on this side).
  rm -rf "$work"/ALONE/W*
  echo $(($(now) - start))
}

best() { [[ -z "$1" || $2 -lt $1 ]] && echo "$2" || echo "$1"; }
best_krv2=""
best_alone=""
best_same=""
# A fresh start for the loops alone, the disk's writing of what came before done.
fresh_alone() {
  rm -rf ALONE/W* ALONE/OUT/* && for ((u = 1; u <= uploads; u++)); do mkdir "ALONE/W$u"; done
  sync
}
pairs=""  # each round's krv2 and children alone, run back to back
for ((r = 1; r <= rounds; r++)); do
  fresh
  # The sides take turns at going first: the one that follows a mass of new and deleted
  # files would otherwise pay for the other's.
  if ((r % 2 == 0)); then
    sync
    round_krv2=$(run_krv2)
  fi
  fresh_alone
  best_alone=$(best "$best_alone" "$(run_alone 1)")
  fresh_alone
  round_same=$(run_alone 0)
  if ((r % 2 == 1)); then
    sync
    round_krv2=$(run_krv2)
  fi
  best_krv2=$(best "$best_krv2" "$round_krv2")
  best_same=$(best "$best_same" "$round_same")
  pairs+="${pairs:+,}$round_krv2/$round_same"
done

python3 - "$best_krv2" "$best_alone" "$best_same" "$target" "$uploads" "$members" "$stretch" \
  "$pairs" <<'PY'
import sys
krv2, alone, same, target = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
stretch = float(sys.argv[7])
# The deciding ratio is the median of the rounds' own: the two sides of a round ran back
# to back, under the same load of a shared machine.
rounds = sorted(int(k) / int(a) for k, a in (p.split("/") for p in sys.argv[8].split(",")))
middle = len(rounds) // 2
median = rounds[middle] if len(rounds) % 2 else (rounds[middle - 1] + rounds[middle]) / 2
print(f"== krv2_batch ({sys.argv[5]} ZIP uploads of {sys.argv[6]} members; times are each "
      f"side's best, the deciding ratio the median of {len(rounds)} rounds, "
      f"{rounds[0]:.2f} to {rounds[-1]:.2f})")
ok = True
# Only the first comparison decides: krv2 beside exactly the children it starts. The
# second adds a test krv2 does not run, so it flatters krv2.
for label, base, what, decides in (
        ("krv2.batch", same, "unzip, zip: the children krv2 runs", True),
        ("krv2.batch_with_test", alone, "unzip -t, unzip, zip", False)):
    ratio = median if decides else krv2 / base
    line = (f"{label}: ratio {ratio:.2f} (krv2 {krv2 / 1e6:.2f} s vs archivers alone "
            f"{base / 1e6:.2f} s, {what})")
    if decides:
        ok &= ratio <= target
        line += f", target {target:.2f}: " + ("ok" if ratio <= target else "above target")
        line += f" (stretch {stretch:.2f}: " + ("met" if ratio <= stretch else "not met") + ")"
    else:
        line += ", for information"
    print(line)
sys.exit(0 if ok else 1)
PY
